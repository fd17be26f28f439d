/*
 * Routes the user's calls either to the cloud or to a backend in this process, through static
 * members that the whole process shares. A connection operation comes first: it logs in, then sets
 * the session client for files and account matters and, except for the light one, the endpoint
 * that answers requests. Most requests pass their arguments by position, together with an
 * operation's row, to the request helpers. Builds also poll the backend until it is idle before
 * fetching the model. Hooks supply the clients, the endpoints and the pauses, so these can be
 * exchanged without changing the control flow.
 */
#include "client/meter.hpp"

#include <unistd.h>

#include <iostream>

#include "backend/jobs/operation_names.hpp"
#include "backend/jobs/operations.hpp"
#include "client/local_meter.hpp"
#include "client/meter_request.hpp"
#include "client/service_bound_endpoint.hpp"
#include "client/xmlrpc_endpoint.hpp"
#include "cloud/errors.hpp"
#include "core/service_port.hpp"
#include "cloud/tovrel.hpp"
#include "core/claims.hpp"
#include "core/errors.hpp"
#include "core/exit_status.hpp"
#include "core/files.hpp"
#include "core/interrupt.hpp"
#include "core/log.hpp"
#include "core/pytext.hpp"
#include "runreport/session.hpp"

QUVENOR_EXIT_STATUSES(CTRL_C)

namespace quvenor::client {
namespace {

core::log::Logger& logger() { return core::log::get_logger("ostrelle.meter"); }

// An absent name appears as "None" in the log.
std::string text(const File& f) { return f ? *f : "None"; }

// The file, wipe and template calls get their client here, so using them before a connection gives
// a clear error instead of a null dereference.
cloud::SessionClient& session() {
    if (!Meter::tovrel) throw core::RuntimeError("no session: no connection operation has run");
    return *Meter::tovrel;
}

// The mode selects both the login arguments and the treatment of an authentication error: only
// cloud retries it, while local and account pass it on at once. Account alone hands over the given
// credentials and sets the login's last argument, disable_demo, to true.
enum class LoginMode { local, account, cloud };

// Logs in the client in `tovrel` until it answers true. False answers and other failures have
// separate counts: three false answers or eleven failures end the loop.
void login_loop(LoginMode mode, const File& user_email = std::nullopt, const File& user_pswd = std::nullopt) {
    bool ok = false;
    int pwdcount = 0;
    int concount = 0;
    while (!ok) {
        try {
            // The local mode logs in here too, on the cloud client, because dontconnect exchanges
            // the client only afterwards.
            ok = mode == LoginMode::local     ? Meter::tovrel->login(std::nullopt, std::nullopt, false)
                 : mode == LoginMode::account ? Meter::tovrel->login(user_email, user_pswd, true)
                                              : Meter::tovrel->login(std::nullopt, std::nullopt, false);
            // The third false answer throws, and the ConnectionError handler below passes that on.
            // False answers are retried without a pause, and neither count is ever set back.
            if (!ok && ++pwdcount > 2) {
                throw cloud::ConnectionError("Login failed too many times. Contact Quvenor's support for help.");
            }
        } catch (const core::Interrupted&) {
            std::cout << "CTRL-C" << std::endl;
            runreport::set_exit_code(core::exit_status::CTRL_C);
            throw core::ExitRequest{core::exit_status::CTRL_C};
        } catch (const cloud::ConnectionError&) {
            // This must come before the general handler, which would otherwise retry the error
            // thrown above as well as the client's own.
            throw;
        } catch (const cloud::AuthenticationError&) {
            if (mode != LoginMode::cloud) throw;
            if (concount >= 10) throw cloud::ConnectionError("Failed to connect to server. Contact Quvenor's support for help.");
            ++concount;
            Meter::hooks.pause(std::chrono::milliseconds(100));
        } catch (const std::exception& failure) {
            if (mode == LoginMode::account) {
                logger().log(core::log::WARNING, "exception in login", failure);
            }
            // Ten failures are each followed by a pause of 100 ms, about one second in all; the
            // eleventh finds the count at 10 and gives up.
            if (concount >= 10) throw cloud::ConnectionError("Failed to connect to server. Contact Quvenor's support for help.");
            ++concount;
            Meter::hooks.pause(std::chrono::milliseconds(100));
        }
    }
}

// Both pointers start with the same client. dontconnect later replaces only tovrel, so
// server_tovrel still reaches the cloud during a local run.
void new_cloud_client(const std::string& server, int port) {
    Meter::server_tovrel = Meter::hooks.make_cloud_client(server, port);
    Meter::tovrel = Meter::server_tovrel;
}

namespace ops = jobs::ops;
using request::given;

// A background build: start it, then wait while the backend is busy and fetch the model file to
// `targetfile` when one is given. Between two busy questions the facade pauses HEARTBEATFREQ
// seconds; an endpoint that sees the job (local mode) ends that pause as soon as the job has
// ended. With `interrupt_ends_wait`, Ctrl-C during the wait ends the wait and the fetch still
// follows.
void build(const jobs::Operation& op, const std::vector<core::Value>& args, const File& targetfile,
           bool upload = false, bool interrupt_ends_wait = false) {
    // A start that answers false, empty or zero ends here, with no wait and no fetch.
    if (!request::call(op, args, upload).truthy()) return;
    const std::chrono::seconds heartbeat(Meter::HEARTBEATFREQ);
    try {
        while (Meter::rpcserver->call("isBusy", {}).truthy()) {
            // True means that the endpoint has done the waiting itself, as the in-process one
            // does; only after false does the facade pause. Either way the loop asks isBusy again,
            // so an early return from the wait does no harm.
            if (!Meter::rpcserver->wait_while_busy(heartbeat)) Meter::hooks.pause(heartbeat);
        }
    } catch (const core::Interrupted&) {
        if (!interrupt_ends_wait) throw;
    }
    // The fetch gets the same argument list as the start, so both speak of the same files.
    if (targetfile) request::fetch(op, args, targetfile);
}

// The facade's one request that no backend operation answers: its row is the facade's own.
const jobs::Operation measured_balance{
    "measuredBalance",
    {},
    jobs::Answer::Printed,
    {{"trainprobfile", jobs::ParamKind::Text, std::nullopt, "trainprob.csv"},
     {"valprobfile", jobs::ParamKind::Text, std::nullopt, "valprob.csv"},
     {"trainfile", jobs::ParamKind::Text, std::nullopt, "train.csv"},
     {"valfile", jobs::ParamKind::Text, std::nullopt, "val.csv"}},
    {},
    {{"trainprobfile", jobs::Sending::Given},
     {"valprobfile", jobs::Sending::Given},
     {"trainfile", jobs::Sending::Given},
     {"valfile", jobs::Sending::Given}}};

}  // namespace

// connect compares the host with this name to choose its closing message.
const std::string Meter::SERVER = "localhost";

int Meter::default_port() { return core::service_port(); }
// These pointers are empty until a connection operation runs. lightconnect fills the two session
// clients but leaves rpcserver as it was, so requests to the backend need connect or dontconnect.
std::shared_ptr<cloud::SessionClient> Meter::tovrel;
std::shared_ptr<cloud::SessionClient> Meter::server_tovrel;
std::shared_ptr<Endpoint> Meter::rpcserver;
std::string Meter::tempdir_;

// make_local_backend stays empty here. install_local_backend fills it and must have run before
// dontconnect, which refuses to start without it.
MeterHooks Meter::hooks{
    .make_cloud_client =
        [](const std::string& server, int port) { return std::make_shared<cloud::Tovrel>(server, port); },
    .make_cloud_endpoint = [](const std::string& url) { return std::make_shared<XmlRpcEndpoint>(url); },
    .make_local_backend = {},
    .pause = core::interrupt::sleep_for};

void Meter::dontconnect(const std::string& server, int port, bool quiet) {
    logger().debug("dontconnect( " + server + ", " + std::to_string(port) + ", " + core::py::str_bool(quiet) + " )");
    // Checked before the login, so that a build without a local backend neither contacts the
    // service nor creates a folder.
    if (!hooks.make_local_backend) throw core::RuntimeError("this build has no local backend: local runs are not available");
    new_cloud_client(server, port);
    login_loop(LoginMode::local);
    // The local session client in a private temporary folder, with the cloud login's token.
    tempdir_ = core::files::make_temp_dir("quvenor-");
    core::claims::claim(tempdir_);
    // The argument is evaluated before the assignment, so the token still comes from the cloud
    // client that has just logged in. LocalMeter then makes its own folder inside tempdir_.
    tovrel = std::make_shared<LocalMeter>(tempdir_, tovrel->getToken());
    // The banner comes before init's own output, so the backend is made without printing first.
    rpcserver = hooks.make_local_backend();
    if (!quiet) std::cout << about().as_str() << "\nRunning locally." << std::endl;
    // The backend's store for the local user on the same folder; it warns when it finds no GPU.
    rpcserver->call("init", {tempdir_});
    std::cout << std::endl;
}

void Meter::lightconnect(const std::string& server, int port, const File& user_email, const File& user_pswd) {
    // The password is left out of the log line.
    logger().debug("lightconnect( " + server + ", " + std::to_string(port) + ", " + text(user_email));
    new_cloud_client(server, port);
    login_loop(LoginMode::account, user_email, user_pswd);
}

void Meter::connect(const std::string& server, int port, bool quiet) {
    logger().debug("connect( " + server + ", " + std::to_string(port) + ", " + core::py::str_bool(quiet));
    new_cloud_client(server, port);
    login_loop(LoginMode::cloud);
    // The user's backend: its port (the service starts it when needed) on the host after the login.
    const int rpcport = tovrel->getRPCport();
    // The lambdas below hold this shared pointer, which keeps the raw cloud_client pointer valid
    // even after tovrel has been replaced.
    const std::shared_ptr<cloud::SessionClient> client = tovrel;
    // Null when the hook made another kind of client. The service then counts as answering, and no
    // refusal or stop cause is available.
    auto* const cloud_client = dynamic_cast<cloud::Tovrel*>(client.get());
    if (rpcport == -1) {
        const std::string why = cloud_client ? cloud_client->start_refusal() : "";
        throw cloud::ConnectionError("the cloud service did not start the backend" + (why.empty() ? "" : ": " + why));
    }
    const std::string host = tovrel->getActualServer();
    // Two addresses on one host: the backend on the port just obtained, and the service on the
    // session client's own port.
    const std::string url = "https://" + host + ":" + std::to_string(rpcport);
    const std::string service = "https://" + host + ":" + std::to_string(tovrel->getPort());
    const auto service_answers = [client, cloud_client] { return cloud_client == nullptr || cloud_client->service_answers(); };
    const auto stop_cause = [client, cloud_client] {
        return cloud_client == nullptr ? std::nullopt : cloud_client->backend_stop_cause();
    };
    // Every failure of an attempt counts, Ctrl-C included: the interrupt is taken as that
    // attempt's failure and the check goes on; the 31st failure passes on as it came.
    int concount = 0;
    // Failure 30 gives false and allows another attempt, failure 31 gives true. The pauses add up
    // to about three seconds, besides the time the attempts take.
    const auto failed_attempt = [&concount] {
        ++concount;
        hooks.pause(std::chrono::milliseconds(100));
        return concount > 30;
    };
    for (;;) {
        try {
            // Each attempt makes a fresh endpoint, so nothing is carried over from a failed one.
            rpcserver = std::make_shared<ServiceBoundEndpoint>(hooks.make_cloud_endpoint(url), service, service_answers,
                                                              stop_cause);
            // Asking for the banner is the actual test of the connection, so it is done even when
            // quiet suppresses the printing.
            const core::Value banner = about();
            if (!quiet) std::cout << banner.as_str() << std::endl;
            break;
        } catch (const core::Interrupted&) {
            // The interrupt is cleared before the pause and the next attempt, since it has already
            // been counted as this attempt's failure.
            core::interrupt::clear();
            if (failed_attempt()) throw;
        } catch (const std::exception&) {
            if (failed_attempt()) throw;
        }
    }
    if (!quiet) {
        // The port shown is the one the caller passed, not the backend's rpcport.
        if (host != SERVER) {
            std::cout << "Connected to: https://" << host << ":" << port << "\n";
        } else {
            std::cout << "Connected to Quvenor cloud.\n";
        }
        std::cout << std::endl;
    }
}

void Meter::server_ping(const std::string& server, int port) {
    // Uses server_tovrel because tovrel is a LocalMeter during a local run, for which this cast
    // would give null.
    auto* cloud_client = dynamic_cast<cloud::Tovrel*>(server_tovrel.get());
    if (cloud_client == nullptr) throw core::RuntimeError("no cloud client: no connection operation has run");
    cloud_client->server_ping(core::Dict(), server, port);
}

// Goes straight to the endpoint without an operation row or a check, so rpcserver must already be
// set.
core::Value Meter::about() { return rpcserver->call("about", {}); }
core::Value Meter::version() { return rpcserver->call("version", {}); }

core::Value Meter::modelmeter(const File& modelname, Flag json) {
    // given() builds a positional list, so the values must follow the order of the operation's
    // parameters and not necessarily that of the facade method.
    return request::call(ops::modelmeter, given(modelname, json));
}

core::Value Meter::systemmeter(const File& pythonpredictor, const File& modelname, const File& cleandata, Flag json,
                               Int optimize_class, bool upload) {
    // upload is not one of the operation's values; it goes to request::call separately.
    return request::call(ops::systemmeter, given(pythonpredictor, modelname, cleandata, json, optimize_class), upload);
}

core::Value Meter::biasmeter(const File& pythonpredictor, const File& modelname, const File& cleandata, Flag json) {
    return request::call(ops::biasmeter, given(pythonpredictor, modelname, cleandata, json));
}

core::Value Meter::estimateBuildTime(const File& trainfile, const File& valfile, Int rigor, Flag json) {
    return request::call(ops::estimateBuildTime, given(trainfile, valfile, rigor, json));
}

core::Value Meter::estimateRigorTime(const File& trainfile, const File& valfile, Int rigor, Flag json) {
    return request::call(ops::estimateRigorTime, given(trainfile, valfile, rigor, json));
}

core::Value Meter::measuredBalance(const File& trainprobfile, const File& valprobfile, const File& trainfile,
                                   const File& valfile) {
    // Uses the facade's own row above, whose parameters stand in this same order and carry default
    // names such as trainprob.csv.
    return request::call(measured_balance, given(trainprobfile, valprobfile, trainfile, valfile));
}

core::Value Meter::estimatePrimingTime(const File& modelfile, const File& trainfile, const File& valfile, Flag json) {
    return request::call(ops::estimatePrimingTime, given(modelfile, trainfile, valfile, json));
}

void Meter::printModel(const File& modelfile) {
    std::cout << request::call(ops::printModel, given(modelfile)).as_str() << std::endl;
}

void Meter::getONNXModel(const std::string& onnxfile, const File& modelfile, bool visualize) {
    // The model file comes first here, the reverse of this method's own parameters. The same list
    // serves the request and the fetch.
    const std::vector<core::Value> args = given(modelfile, onnxfile);
    const core::Value answer = request::call(ops::getONNXModel, args);
    request::fetch(ops::getONNXModel, args);
    // The file is fetched whether or not the answer is printed.
    if (visualize) std::cout << answer.as_str() << std::endl;
}

void Meter::toPythonPredictor(const File& oktfile, Flag turbo) {
    request::call(ops::toPythonPredictor, given(oktfile, turbo));
}

// The state file is always the row's default, the working folder's model state.
core::Value Meter::get_model_info() { return request::call(ops::get_model_info, {core::Value()}); }

// Called by name with the session's token, without an operation row.
core::Value Meter::lastJob() { return request::with_token("lastJob", {}); }

core::Value Meter::datameter(const File& filename, bool upload, Flag json) {
    // The operation behind this method is named capacity.
    return request::call(ops::capacity, given(filename, json), upload);
}

void Meter::splitTrainVal(const File& filename, const File& trainfile, const File& valfile, bool download,
                          Flag riskoverfit, Flag cleanfile, bool upload, Int forcesplit) {
    const std::vector<core::Value> args = given(filename, trainfile, valfile, riskoverfit, cleanfile, forcesplit);
    // Files are fetched only if the split reports success and the caller wants them, so a failed
    // split fetches nothing.
    if (request::call(ops::splittrainval, args, upload).truthy() && download) request::fetch(ops::splittrainval, args);
}

void Meter::buildModel(const File& modelfile, const File& trainfile, const File& valfile, const File& targetfile,
                       Int rigor, Flag balance) {
    // The model file moves from first place to third, behind the two data files.
    build(ops::buildModel, given(trainfile, valfile, modelfile, rigor, balance), targetfile);
}

// The remote method's further arguments w_rand and w_z are not sent.
void Meter::buildMEModel(const File& modelfile, const File& trainfile, const File& valfile, const File& targetfile,
                         Real target) {
    build(ops::buildMEModel, given(trainfile, valfile, modelfile, target), targetfile);
}

void Meter::buildXGBModel(const File& modelfile, const File& trainfile, const File& valfile) {
    // Without a target file the build is waited for, but no model is fetched.
    build(ops::buildXGBModel, given(trainfile, valfile, modelfile), std::nullopt);
}

void Meter::rigorRun(const File& modelfile, const File& cleanfile, const File& targetfile, Int rigor,
                     Int optimize_class, Flag balance, bool upload, Int forcesplit) {
    // The seed count goes as its decimal text.
    const core::Value seeds = request::defaulted(ops::rigorRun.param("rigor"), request::value_of(rigor));
    // An omitted rigor has become the row's default by now, and a given 3 is sent as "3". The
    // final true lets Ctrl-C end the wait and still fetch the model to targetfile.
    build(ops::rigorRun, given(modelfile, cleanfile, std::to_string(seeds.as_int()), optimize_class, balance, forcesplit),
          targetfile, upload, true);
}

void Meter::primeModel(const File& modelfile, const File& trainfile, const File& valfile, const File& targetfile,
                       double target, Int favor_class, Flag balance) {
    build(ops::primeModel, given(trainfile, valfile, modelfile, target, favor_class, balance), targetfile);
}

// The empty folder name means the top of the remote folder.
bool Meter::exists(const std::string& localfile) { return session().exists(localfile, ""); }
void Meter::upload(const std::string& filename) { session().upload(filename, ""); }
void Meter::download(const std::string& remotefilename, const std::string& localfilename) {
    session().download(remotefilename, localfilename);
}

std::optional<bool> Meter::wipe(const std::string& server, int port) {
    logger().debug("wipe " + server + " " + std::to_string(port));
    // Found out before anything is removed, because both the stop request and the kind of answer
    // depend on it.
    const bool local = dynamic_cast<LocalMeter*>(tovrel.get()) != nullptr;
    bool answer = false;
    try {
        // Ctrl-C ends the front end's wait but not an in-process job, which may still be writing
        // into the private folder: it is asked to stop, and gets at most one heartbeat to end
        // before the folder is emptied.
        if (local && rpcserver) rpcserver->let_job_end(std::chrono::seconds(HEARTBEATFREQ));
        // With no session this throws inside the try block, so wiping before any connection
        // answers false.
        answer = session().wipe();
    } catch (...) {
        // wipe runs from the exit hook: a failure only makes the answer false.
        if (local) ::rmdir(tempdir_.c_str());
        return false;
    }
    // A cloud wipe passes on the client's answer, while a successful local wipe answers nullopt.
    // LocalMeter::wipe must come before the rmdir, since its folder and the job log lie inside
    // tempdir_.
    if (!local) return answer;
    ::rmdir(tempdir_.c_str());
    return std::nullopt;
}

bool Meter::terminate(const std::string& server, int port) {
    logger().debug("terminate " + server + " " + std::to_string(port));
    // No earlier connection is needed: a client is made on demand and then stays in tovrel for
    // later calls.
    if (!tovrel) tovrel = hooks.make_cloud_client(server, port);
    try {
        // LocalMeter always throws here, so during a local run the answer is false.
        return tovrel->terminate();
    } catch (...) {
        return false;
    }
}

void Meter::chpasswd(const std::string& server, int port) {
    logger().debug("chpasswd " + server + " " + std::to_string(port));
    if (!tovrel) tovrel = hooks.make_cloud_client(server, port);
    // Unlike terminate, this lets a failure reach the caller, including LocalMeter's
    // ConnectionError.
    tovrel->change_passwd();
}

void Meter::logout() {
    logger().debug("logout()");
    // A static call that needs no session; tovrel and rpcserver keep their values.
    cloud::Tovrel::logout();
}

// What this does depends on the session: LocalMeter writes the template files into its own
// subfolder, and its finishTemplates has nothing to undo.
void Meter::prepareTemplates() { session().prepareTemplates(); }

void Meter::finishTemplates() { session().finishTemplates(); }

}  // namespace quvenor::client
