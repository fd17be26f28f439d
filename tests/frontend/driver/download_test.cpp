// Addresses as inputs, against a small HTTP server on 127.0.0.1: the name a download is saved
// under, the refused addresses and names, and downloads that stream in whole or not at all.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/errors.hpp"
#include "core/interrupt.hpp"
#include "core/json.hpp"
#include "frontend/args_report.hpp"
#include "frontend/args_table.hpp"
#include "frontend/driver/download.hpp"
#include "frontend/driver/no_terminal.hpp"
#include "frontend/driver/steps.hpp"
#include "runreport/run_report.hpp"
#include "runreport/session.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::frontend::driver {
namespace {

namespace fs = std::filesystem;

// Starts a local HTTP server on its own thread and gives each kind of reply its own route, so a
// test picks a behaviour by picking a path. The tests pass these addresses to download_name for
// the name alone, to download for a transfer into a given target, and to retrieve_inputs for the
// whole step. The failure helper turns a thrown core::Error into text that can be compared. The
// files land in a temporary folder whose contents are then checked for leftovers. The server has
// to be listening before a test body runs and stopped before its thread is joined.
class DriverInputsDownload : public ::testing::Test {
protected:
    DriverInputsDownload() {
        // The httplib server answers HEAD requests through its Get handlers too, so one route
        // serves both a name lookup and a transfer; routes that must tell them apart look at
        // req.method.
        server_.Get("/data/train.csv", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("a,b\n1,2\n", "text/csv");
        });
        // This address has no last path segment and the reply offers no name either, so nothing is
        // left to name a file by.
        server_.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("r\n", "text/csv"); });
        server_.Get("/get", [](const httplib::Request&, httplib::Response& res) { res.set_content("q\n", "text/csv"); });
        server_.Get("/disposition", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Disposition", "attachment; filename=\"../x.csv\"");
            res.set_content("a,b\n3,4\n", "text/csv");
        });
        server_.Get("/typed", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("t\n", "text/csv; name=\"sub/typed.csv\"");
        });
        // The header's name is nothing but a parent folder, so dropping the folder part leaves no
        // name to save under.
        server_.Get("/dots", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Disposition", "attachment; filename=\"..\"");
            res.set_content("d\n", "text/csv");
        });
        // The extended filename* form is percent-encoded: %07 stands for the control byte 0x07,
        // which makes the decoded name unusable.
        server_.Get("/control", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Disposition", "attachment; filename*=UTF-8''a%07b.csv");
            res.set_content("c\n", "text/csv");
        });
        // The number in the path is the count of redirects still to come: /hop/3 leads to /hop/2,
        // /hop/1 and /hop/0, and the last one replies with the file and its name.
        server_.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            const int left = std::stoi(req.matches[1]);
            if (left == 0) {
                res.set_header("Content-Disposition", "attachment; filename=end.csv");
                res.set_content("end\n", "text/csv");
            } else {
                res.set_redirect("/hop/" + std::to_string(left - 1));
            }
        });
        server_.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("ftp://127.0.0.1/x.csv");
        });
        // HEAD succeeds while GET gets status 500, so the failure shows up only when the body is
        // asked for.
        server_.Get("/get-fails", [](const httplib::Request& req, httplib::Response& res) {
            if (req.method == "HEAD") {
                res.set_content("", "text/csv");
            } else {
                res.status = 500;
            }
        });
        server_.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
            // The reply announces 1000 bytes, but the first call sends 500 and the second call, at
            // offset 500, returns false. The connection then closes with half of the announced
            // length missing.
            res.set_content_provider(1000, "text/csv", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset > 0) return false;  // breaks the connection halfway
                sink.write(std::string(500, 'c').data(), 500);
                return true;
            });
        });
        server_.Get("/slow", [](const httplib::Request& req, httplib::Response& res) {
            if (req.method == "HEAD") return res.set_content("", "text/csv");
            // At two bytes per 50 ms the announced 1,048,576 bytes would take over seven hours, so
            // the test can end in reasonable time only if the transfer is interrupted.
            res.set_content_provider(1 << 20, "text/csv", [](std::size_t, std::size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                sink.write("s\n", 2);
                return true;
            });
        });
        // Binding happens before the thread starts, so port_ holds the real port before another
        // thread exists and before url() is used.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // The wait that follows keeps a test from connecting too early, and keeps the destructor
        // from calling stop() on a server that is not running yet.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~DriverInputsDownload() override {
        // listen_after_bind returns once the server is stopped; joining first would block forever,
        // and destroying a thread that is still joinable would end the process.
        server_.stop();
        thread_.join();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // The failure text of `work`, "" when it succeeds.
    static std::string failure(const std::function<void()>& work) {
        // Only core::Error becomes text. An exception of another type leaves this helper and fails
        // the test instead of being mistaken for the expected failure.
        try {
            work();
        } catch (const core::Error& e) {
            return e.what();
        }
        return "";
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    testing::TempDir dir_;
};

TEST_F(DriverInputsDownload, TheNameComesFromTheReplyOrElseFromTheAddress) {
    EXPECT_EQ(download_name(url("/data/train.csv")), "train.csv");
    // The query stays in the name: the reply names no file, so everything after the last slash is
    // used as it stands.
    EXPECT_EQ(download_name(url("/get?x=1")), "get?x=1");
    // The header's name wins over the address, and its "../" is dropped, so the server cannot
    // choose a folder outside the current one.
    EXPECT_EQ(download_name(url("/disposition")), "x.csv");
    EXPECT_EQ(download_name(url("/typed")), "typed.csv");
    EXPECT_EQ(download_name(url("/hop/10")), "end.csv");  // ten redirects, the last reply's name
}

TEST_F(DriverInputsDownload, RefusedAddressesAndNames) {
    // These fail before a name matters: a missing page, an eleventh redirect where ten are
    // allowed, a redirect to another scheme, two schemes that are not HTTP, and a port where no
    // server is expected. The text quotes the address that was passed in, even when a redirect
    // caused the failure.
    for (const std::string& address : {url("/missing.csv"), url("/hop/11"), url("/to-ftp"), std::string("ftp://127.0.0.1/x.csv"),
                                       std::string("file:///etc/passwd"), std::string("http://127.0.0.2:9/x.csv")}) {
        EXPECT_EQ(failure([&] { download_name(address); }), "URL cannot be opened: " + address);
    }
    // For /dots and /control the last part of the address would do as a name, yet the bad name in
    // the header is refused rather than passed over.
    for (const std::string& address : {url("/"), url("/dots"), url("/control"), url("/data/..")}) {
        EXPECT_EQ(failure([&] { download_name(address); }), "URL gives no usable file name: " + address);
    }
}

TEST_F(DriverInputsDownload, ADownloadReplacesTheFileWholeOrLeavesItAlone) {
    const std::string target = dir_.write("t.csv", "old\n");
    download(url("/hop/3"), target);
    EXPECT_EQ(dir_.read("t.csv"), "end\n");

    EXPECT_EQ(failure([&] { download(url("/get-fails"), target); }), "HTTP Error 500: Internal Server Error");
    // Only the presence of a failure is checked for the broken connection, since its wording is
    // not part of what this test fixes.
    EXPECT_NE(failure([&] { download(url("/cut"), target); }), "");
    EXPECT_NE(failure([&] { download(url("/cut"), dir_.file("new.csv")); }), "");
    EXPECT_EQ(dir_.read("t.csv"), "end\n");
    // One entry means that neither new.csv nor a partly written helper file stayed behind after
    // the three failures.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

TEST_F(DriverInputsDownload, TheStepSavesDownloadsInTheCurrentFolderAndAsksBeforeReplacing) {
    // The step saves under bare names, so the temporary folder has to be the current one while it
    // runs.
    testing::InFolder in(dir_.path());
    runreport::FreshRunReport report;
    NoTerminal no_terminal;
    Platform platform;
    DriverRun run(platform);
    run.group<options::ReportOptions>().quiet = true;
    run.group<options::ReportOptions>().verbosity = 0;
    run.group<options::TableOptions>().input = {url("/disposition"), url("/data/train.csv")};
    // The second input's name is already taken here, so the step saves x.csv first and then stops
    // at the question about train.csv.
    dir_.write("train.csv", "mine\n");
    EXPECT_THROW(retrieve_inputs(run), core::ExitRequest);
    EXPECT_EQ(runreport::messages().back().blurb(), "Error: User abort (overwriting output file).");
    EXPECT_EQ(dir_.read("train.csv"), "mine\n");
    EXPECT_EQ(dir_.read("x.csv"), "a,b\n3,4\n");  // the first download stays

    // Emptying the list makes the comparison below cover just the names that the second call adds.
    run.inputfiles.clear();
    // With yes set, both x.csv from the first call and the existing train.csv are replaced without
    // a question.
    run.group<options::ReportOptions>().yes = true;
    retrieve_inputs(run);
    EXPECT_EQ(run.inputfiles, (std::vector<std::string>{"x.csv", "train.csv"}));
    EXPECT_EQ(dir_.read("train.csv"), "a,b\n1,2\n");
    // The session records the inputs as they were given, the addresses, while run.inputfiles holds
    // the local names.
    EXPECT_EQ(core::json::dumps(runreport::get_session_value("input_files")),
              core::json::dumps(core::List{url("/disposition"), url("/data/train.csv")}));
}

TEST_F(DriverInputsDownload, CtrlCEndsATransferThatHasNoTimeLimit) {
    core::interrupt::install();
    // The flag goes up from a second thread 300 ms into the transfer, so download has to notice it
    // while data is still trickling in.
    std::thread press([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        core::interrupt::raise_flag();
    });
    EXPECT_THROW(download(url("/slow"), dir_.file("slow.csv")), core::Interrupted);
    // Joining before clear() makes sure the flag cannot be raised after it was cleared and so leak
    // into a later test.
    press.join();
    core::interrupt::clear();
    EXPECT_TRUE(fs::is_empty(dir_.path()));
}

}  // namespace
}  // namespace quvenor::frontend::driver
