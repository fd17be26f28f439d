// The compiler driver's single door to the backend. `Meter` is never instantiated: its operations
// are static and keep their state in three process-wide variables, the session client `tovrel`,
// the cloud client `server_tovrel` and the endpoint `rpcserver`. Only the driver's thread uses it,
// one operation at a time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/endpoint.hpp"
#include "client/legacy_clean.hpp"
#include "cloud/session_client.hpp"
#include "core/value.hpp"

namespace quvenor::client {

// An argument that the caller may leave out (nullopt). A backend request takes the row of its
// operation (backend/jobs/operations.def) for what is left out: a file is the row's default name
// in the working folder, any other value the row's default.
using File = std::optional<std::string>;
using Int = std::optional<long>;
using Real = std::optional<double>;
using Flag = std::optional<bool>;

// How the facade makes a cloud client, the cloud endpoint and the local backend, and how it
// pauses. The process runs with one set; a test installs a whole set of its own for a scope
// (Meter::HooksInstalled).
struct MeterHooks {
    std::function<std::shared_ptr<cloud::SessionClient>(const std::string& server, int port)> make_cloud_client;
    std::function<std::shared_ptr<Endpoint>(const std::string& url)> make_cloud_endpoint;
    // Makes the endpoint of this process's backend (its `init` is one of its methods); empty in a
    // build without the local backend.
    std::function<std::shared_ptr<Endpoint>()> make_local_backend;
    // core's interruptible sleep.
    std::function<void(std::chrono::milliseconds)> pause;
};

class Meter {
public:
    Meter() = delete;

    // The default cloud host and REST port of the connection operations (the port is the cloud
    // settings' one: 8080 unless QUVENOR_CLOUD_PORT names another).
    static const std::string SERVER;
    static int default_port();
    // Seconds between two busy questions while a background build runs (in local mode at most
    // that: the pause ends with the job).
    static constexpr int HEARTBEATFREQ = 5;
    // Output buffer limit of the legacy table cleaner.
    static constexpr long IOBUF = 100000000;

    static std::shared_ptr<cloud::SessionClient> tovrel;
    static std::shared_ptr<cloud::SessionClient> server_tovrel;
    static std::shared_ptr<Endpoint> rpcserver;

    // The hooks in force: the process's own unless a test installed others.
    static MeterHooks hooks;

    // Makes `replacement` the hooks while it lives, then puts back the whole set it found.
    class HooksInstalled {
    public:
        explicit HooksInstalled(MeterHooks replacement) : saved_(std::exchange(hooks, std::move(replacement))) {}
        ~HooksInstalled() { hooks = std::move(saved_); }
        HooksInstalled(const HooksInstalled&) = delete;
        HooksInstalled& operator=(const HooksInstalled&) = delete;

    private:
        MeterHooks saved_;
    };

    // Connection operations.
    static void dontconnect(const std::string& server = SERVER, int port = default_port(), bool quiet = false);
    static void lightconnect(const std::string& server = SERVER, int port = default_port(), const File& user_email = std::nullopt,
                             const File& user_pswd = std::nullopt);
    static void connect(const std::string& server = SERVER, int port = default_port(), bool quiet = false);
    static void server_ping(const std::string& server, int port);

    // Backend queries. Each remote request sends the files its row names (`upload` lets through
    // those the row sends only on request), calls its row's method with the session token first
    // and every file by its base name, and hands back the answer.
    static core::Value about();
    static core::Value version();
    static core::Value modelmeter(const File& modelname = std::nullopt, Flag json = std::nullopt);
    static core::Value systemmeter(const File& pythonpredictor = std::nullopt, const File& modelname = std::nullopt,
                                   const File& cleandata = std::nullopt, Flag json = std::nullopt,
                                   Int optimize_class = std::nullopt, bool upload = false);
    static core::Value biasmeter(const File& pythonpredictor = std::nullopt, const File& modelname = std::nullopt,
                                 const File& cleandata = std::nullopt, Flag json = std::nullopt);
    static core::Value estimateBuildTime(const File& trainfile = std::nullopt, const File& valfile = std::nullopt,
                                         Int rigor = std::nullopt, Flag json = std::nullopt);
    static core::Value estimateRigorTime(const File& trainfile = std::nullopt, const File& valfile = std::nullopt,
                                         Int rigor = std::nullopt, Flag json = std::nullopt);
    // No backend operation answers it; its files and defaults are the facade's own.
    static core::Value measuredBalance(const File& trainprobfile = std::nullopt, const File& valprobfile = std::nullopt,
                                       const File& trainfile = std::nullopt, const File& valfile = std::nullopt);
    static core::Value estimatePrimingTime(const File& modelfile = std::nullopt, const File& trainfile = std::nullopt,
                                           const File& valfile = std::nullopt, Flag json = std::nullopt);
    static void printModel(const File& modelfile = std::nullopt);
    static void getONNXModel(const std::string& onnxfile, const File& modelfile = std::nullopt, bool visualize = false);
    static void toPythonPredictor(const File& oktfile = std::nullopt, Flag turbo = std::nullopt);
    static core::Value get_model_info();
    // How the backend's last job ended: {"ended", "failed", "kind", "reason"} (jobs::Backend::lastJob).
    static core::Value lastJob();

    // Data preparation. attributerank checks the first record's field count against `csvheader`
    // (exit status 1 on a mismatch, nothing sent), ranks the table and answers the report text and
    // the ignore list joined by ",". `topn` is the ranker's `k`.
    static std::pair<std::string, std::string> attributerank(const std::vector<std::string>& csvheader,
                                                             const File& filename = std::nullopt,
                                                             bool returnjson = false, Flag just_rank = std::nullopt,
                                                             Int topn = std::nullopt, Int optimize_class = std::nullopt,
                                                             const std::vector<long>& col_idxs_to_keep = {});
    static core::Value datameter(const File& filename = std::nullopt, bool upload = false, Flag json = std::nullopt);
    // With `download` the two files the split wrote are fetched to `trainfile` and `valfile`.
    static void splitTrainVal(const File& filename = std::nullopt, const File& trainfile = std::nullopt,
                              const File& valfile = std::nullopt, bool download = false,
                              Flag riskoverfit = std::nullopt, Flag cleanfile = std::nullopt, bool upload = false,
                              Int forcesplit = std::nullopt);

    // Background builds: start the job, then ask isBusy every HEARTBEATFREQ seconds (in local mode
    // also as soon as the job has ended); with `targetfile` the model file is fetched to it.
    static void buildModel(const File& modelfile = std::nullopt, const File& trainfile = std::nullopt,
                           const File& valfile = std::nullopt, const File& targetfile = std::nullopt,
                           Int rigor = std::nullopt, Flag balance = std::nullopt);
    static void buildMEModel(const File& modelfile = std::nullopt, const File& trainfile = std::nullopt,
                             const File& valfile = std::nullopt, const File& targetfile = std::nullopt,
                             Real target = std::nullopt);
    static void buildXGBModel(const File& modelfile = std::nullopt, const File& trainfile = std::nullopt,
                              const File& valfile = std::nullopt);
    // The only build whose wait an interrupt ends: the model is then fetched as it stands.
    static void rigorRun(const File& modelfile = std::nullopt, const File& cleanfile = std::nullopt,
                         const File& targetfile = std::nullopt, Int rigor = std::nullopt,
                         Int optimize_class = std::nullopt, Flag balance = std::nullopt, bool upload = false,
                         Int forcesplit = std::nullopt);
    // `target` defaults to 1.0 here; the backend's operation has no default for it.
    static void primeModel(const File& modelfile = std::nullopt, const File& trainfile = std::nullopt,
                           const File& valfile = std::nullopt, const File& targetfile = std::nullopt,
                           double target = 1.0, Int favor_class = std::nullopt, Flag balance = std::nullopt);

    // File and account operations. exists, upload and download need a session; wipe and
    // terminate never fail (false on any failure; wipe answers nullopt in local mode, after
    // asking an in-process job that is still running to stop and waiting up to HEARTBEATFREQ
    // seconds for its end).
    static bool exists(const std::string& localfile);
    static void upload(const std::string& filename);
    static void download(const std::string& remotefilename, const std::string& localfilename = "");
    static std::optional<bool> wipe(const std::string& server = SERVER, int port = default_port());
    static bool terminate(const std::string& server = SERVER, int port = default_port());
    static void chpasswd(const std::string& server = SERVER, int port = default_port());
    static void logout();

    // Template staging on the session client in `tovrel` (a session is needed). Neither changes
    // the current folder, on which the interrupt handlers' and the job thread's relative paths rest.
    static void prepareTemplates();
    static void finishTemplates();

    // The legacy table cleaner: writes `filename` to `outfile` as a headerless numeric table, label
    // last, and answers its counts and classes. Local files only; no connection is needed.
    static LegacyCleanResult clean(const std::string& filename, const std::string& outfile, long rounding = -1,
                                   bool headerless = false, const core::Dict& mapping = {});

private:
    // The private folder that local mode made (removed by wipe once empty).
    static std::string tempdir_;
};

}  // namespace quvenor::client
