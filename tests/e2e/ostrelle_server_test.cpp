// The real backend programs: `ostrelle backendversion`, and `ostrelle-server` serving a compute
// command to Python's xmlrpc.client until SIGTERM.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "backend/server/server_process.hpp"
#include "core/digest.hpp"
#include "core/process.hpp"
#include "support/ostrelle.hpp"
#include "support/paths.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor {
namespace {

using testing::ostrelle;

// A cleaned table: two attributes and the class.
std::string table() {
    // The rows are the same on each call, so separate runs can be compared. For i = 1 the row is
    // 37,61 with sum 98 and class 0; for i = 8 it is 96,88 with sum 184 and class 1.
    std::string rows;
    for (int i = 0; i < 40; ++i) {
        const int a = (i * 37) % 100, b = (i * 61) % 100;
        rows += std::to_string(a) + "," + std::to_string(b) + "," + (a + b > 100 ? "1" : "0") + "\n";
    }
    return rows;
}

TEST(RpcServerProgram, BackendVersionAndOptionErrors) {
    const auto version = ostrelle({"backendversion"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.out, "0.991\n");

    const auto bad =
        ostrelle({"-port", "abc"}, {.program = quvenor::testing::build_dir() + "/ostrelle-server"});
    EXPECT_EQ(bad.exit_status, 2);
    // Refused options still leave the banner on standard output; the usage and the error go to
    // standard error, so the two streams are checked apart.
    EXPECT_EQ(bad.out, "Ostrelle(tm) Backend v0.991\n");
    EXPECT_EQ(bad.err,
              "usage: ostrelle-server [-h] [-port PORT] [-local] [-nossl]\n"
              "                       [-usersdir USERSDIR] [-pemdir PEMDIR] [-logdir LOGDIR]\n"
              "ostrelle-server: error: argument -port: invalid int value: 'abc'\n");
}

// ostrelle-server in local mode without TLS, serving the one user u1 (token kToken) of its folder.
struct ServedFolder {
    // The folders and the user table are written before the process starts, because its command
    // line and environment point at them. When the constructor returns the server may not be
    // listening yet: a test has to wait for the "running on" line before it connects.
    explicit ServedFolder(std::map<std::string, std::string> env = {}) {
        for (const char* sub : {"users/u1", "pem", "logs"}) std::filesystem::create_directories(dir.file(sub));
        // The table holds the SHA-256 of the token in hex, while a client sends the token itself.
        // Both come from kToken, so a new token needs a change in one place.
        dir.write("users.csv", "userid,email,pwhash,token_sha256\nu1,u1@example.com,pbkdf2_sha256$1$00$00," +
                                   core::digest::sha256_hex(kToken) + "\n");
        // emplace keeps a value that the caller already gave for RPCSERVER_USERDB; otherwise the
        // table just written is used.
        env.emplace("RPCSERVER_USERDB", dir.file("users.csv"));
        server = std::make_unique<::quvenor::testing::ServerProcess>(
            std::vector<std::string>{quvenor::testing::build_dir() + "/ostrelle-server", "-local",
                                     "-nossl", "-port", std::to_string(port), "-usersdir",
                                     dir.file("users"), "-pemdir", dir.file("pem"), "-logdir",
                                     dir.file("logs")},
            std::move(env), dir.file("out.txt"));
    }

    inline static const std::string kToken = std::string(64, '7');
    ::quvenor::testing::TempDir dir;
    // The number goes into both the -port option and endpoint. endpoint has to stay declared after
    // port, since members are initialised in the order of their declaration.
    const int port = ::quvenor::testing::free_port();
    const std::string endpoint = "localhost:" + std::to_string(port);
    // Declared last, so it is destroyed first, while the folder that the process works in still
    // exists.
    std::unique_ptr<::quvenor::testing::ServerProcess> server;
};

TEST(RpcServerProgram, ServesTheDataMeterUntilSigterm) {
    ServedFolder folder;
    const auto& dir = folder.dir;
    const std::string& token = ServedFolder::kToken;
    const std::string& endpoint = folder.endpoint;
    auto& server = *folder.server;
    // A second folder keeps the command-line run from writing its model.okt over the one the
    // server stores for u1.
    std::filesystem::create_directories(dir.file("alone"));
    dir.write("users/u1/clean.csv", table());
    dir.write("alone/clean.csv", table());
    ASSERT_TRUE(server.wait_for("RPC server running on: ")) << server.output();

    // write, unlike print, adds no newline, so the answer can be compared byte for byte with the
    // command's output.
    const std::string served = ::quvenor::testing::python(
        "import sys, xmlrpc.client\n"
        "s = xmlrpc.client.ServerProxy('http://" + endpoint + "/RPC2')\n"
        "sys.stdout.write(s.capacity('" + token + "', 'clean.csv', True))\n");
    const auto alone = ostrelle({"capacity", "-inputfile", dir.file("alone/clean.csv"), "-json"});
    ASSERT_EQ(alone.exit_status, 0) << alone.err;
    EXPECT_EQ(served, alone.out);
    // The state file names itself; otherwise both runs stored the same measurement.
    using ::quvenor::testing::replace_all;
    EXPECT_EQ(replace_all(dir.read("users/u1/model.okt"), dir.file("users/u1"), "F"),
              replace_all(dir.read("alone/model.okt"), dir.file("alone"), "F"));

    // Status 0 shows that the server handles the signal and ends by itself. The output is compared
    // only after terminate, since its last three lines belong to the shutdown; signal 15 is
    // SIGTERM.
    EXPECT_EQ(server.terminate(), 0);
    EXPECT_EQ(server.output(), "Ostrelle(tm) Backend v0.991\n"
                               "Warning: -nossl: session tokens travel in the clear.\n"
                               "Starting RPC server on: " + endpoint + "\n"
                               "RPC server running on: " + endpoint + "\n"
                               "RPCServer got signal: 15\n"
                               "Shutting down RPC server\n"
                               "Terminating RPC server running on: " + endpoint + "\n");
}

// A job's records name the server's program, as the process was started.
TEST(RpcServerProgram, JobRecordsNameTheServersProgram) {
    ServedFolder served(std::map<std::string, std::string>{{"ZMKDEBUG", "INFO"}});
    // The client passes bare file names, which the server looks up in u1's folder; the Starting
    // record shows the full path.
    served.dir.write("users/u1/train.csv", table());
    served.dir.write("users/u1/val.csv", table());
    ASSERT_TRUE(served.server->wait_for("RPC server running on: ")) << served.server->output();
    ::quvenor::testing::python("import time, xmlrpc.client\n"
                               "s = xmlrpc.client.ServerProxy('http://" + served.endpoint + "/RPC2')\n"
                               "s.buildMEModel('" + ServedFolder::kToken + "', 'train.csv', 'val.csv', 'model.pt', 1.0)\n"
                               "while s.isBusy(): time.sleep(0.02)\n");
    // The client has polled isBusy until the job was over, so the signal cannot cut off the Ending
    // record.
    EXPECT_EQ(served.server->terminate(), 0);
    const std::string output = served.server->output();
    EXPECT_NE(output.find("INFO:root:Starting " + quvenor::testing::build_dir() +
                          "/ostrelle-server on " + served.dir.file("users/u1/train.csv") + "\n"),
              std::string::npos)
        << output;
    EXPECT_NE(
        output.find("INFO:root:Ending " + quvenor::testing::build_dir() + "/ostrelle-server\n"),
        std::string::npos)
        << output;
}

// Python's xmlrpc.client sends each float as its repr; the job line must carry the same value, so
// the same text, whatever the digits: the threshold builder's -stopat of buildMEModel.
TEST(RpcServerProgram, DoublesReachTheJobLineExactly) {
    // The expected text is the repr of the parsed float, not the text in the list: '0.1e-4'
    // becomes 1e-05. The list includes the smallest subnormal (5e-324), the largest finite double
    // and negative zero.
    ServedFolder served;
    ASSERT_TRUE(served.server->wait_for("RPC server running on: ")) << served.server->output();

    // Each build fails at once on its missing tables; the job line is in the job log all the same.
    const std::string expected = ::quvenor::testing::python(
        "import time, xmlrpc.client\n"
        "s = xmlrpc.client.ServerProxy('http://" + served.endpoint + "/RPC2')\n"
        "for text in ['0.95', '0.3', '0.875', '0.05', '0.1', '1e-300', '5e-324', '1.7976931348623157e308',\n"
        "             '-0.0', '123456789.125', '2.2250738585072011e-308', '0.1e-4']:\n"
        "    s.buildMEModel('" + ServedFolder::kToken + "', 'train.csv', 'val.csv', 'model.pt', float(text))\n"
        "    print(repr(float(text)))\n"
        "while s.isBusy(): time.sleep(0.02)\n");
    std::string stopats;
    std::istringstream log(served.dir.read("logs/u1.log"));
    for (std::string line; std::getline(log, line);) {
        // The log calls the job buildMEClassifier although the client asked for buildMEModel.
        if (line.find(" start buildMEClassifier ") == std::string::npos) continue;
        // The marker with its two blanks is 9 characters long, so the cut starts at the value and
        // runs to the end of the line. This needs -stopat to be the last option there.
        stopats += line.substr(line.rfind(" -stopat ") + 9) + "\n";
    }
    // Comparing all twelve values as one string also checks that no job is missing and that they
    // started in the order of the calls.
    EXPECT_EQ(stopats, expected);
    EXPECT_EQ(served.server->terminate(), 0);
}

}  // namespace
}  // namespace quvenor
