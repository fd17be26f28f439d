// The real backend programs: `ostrelle backendversion`, and `ostrelle-server` serving a compute
// command to Python's xmlrpc.client until SIGTERM.
#include <gtest/gtest.h>

#include <filesystem>

#include "backend/server/server_process.hpp"
#include "core/process.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor {
namespace {

core::process::Result run(std::vector<std::string> argv) {
    core::process::Options options;
    options.env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}};
    options.timeout = std::chrono::minutes(1);
    return core::process::run(argv, options);
}

// A cleaned table: two attributes and the class.
std::string table() {
    std::string rows;
    for (int i = 0; i < 40; ++i) {
        const int a = (i * 37) % 100, b = (i * 61) % 100;
        rows += std::to_string(a) + "," + std::to_string(b) + "," + (a + b > 100 ? "1" : "0") + "\n";
    }
    return rows;
}

TEST(RpcServerProgram, BackendVersionAndOptionErrors) {
    const auto version = run({QUVENOR_BUILD_DIR "/ostrelle", "backendversion"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.out, "0.991\n");

    const auto bad = run({QUVENOR_BUILD_DIR "/ostrelle-server", "-port", "abc"});
    EXPECT_EQ(bad.exit_status, 2);
    EXPECT_EQ(bad.out, "Ostrelle(tm) Backend v0.991\n");
    EXPECT_EQ(bad.err,
              "usage: ostrelle-server [-h] [-port PORT] [-local] [-nossl]\n"
              "                       [-usersdir USERSDIR] [-pemdir PEMDIR] [-logdir LOGDIR]\n"
              "ostrelle-server: error: argument -port: invalid int value: 'abc'\n");
}

TEST(RpcServerProgram, ServesTheDataMeterUntilSigterm) {
    ::quvenor::testing::TempDir dir;
    const std::string token(64, '7');
    for (const char* sub : {"users/u1", "pem", "logs", "alone"}) std::filesystem::create_directories(dir.file(sub));
    dir.write("users.csv", "userid,email,pwhash,token\nu1,u1@example.com,pbkdf2_sha256$1$00$00," + token + "\n");
    dir.write("users/u1/clean.csv", table());
    dir.write("alone/clean.csv", table());

    const int port = ::quvenor::testing::free_port();
    const std::string endpoint = "localhost:" + std::to_string(port);
    ::quvenor::testing::ServerProcess server(
        {QUVENOR_BUILD_DIR "/ostrelle-server", "-local", "-nossl", "-port", std::to_string(port), "-usersdir",
         dir.file("users"), "-pemdir", dir.file("pem"), "-logdir", dir.file("logs")},
        {{"RPCSERVER_USERDB", dir.file("users.csv")}}, dir.file("out.txt"));
    ASSERT_TRUE(server.wait_for("RPC server running on: ")) << server.output();

    const std::string served = ::quvenor::testing::python(
        "import sys, xmlrpc.client\n"
        "s = xmlrpc.client.ServerProxy('http://" + endpoint + "/RPC2')\n"
        "sys.stdout.write(s.capacity('" + token + "', 'clean.csv', True))\n");
    const auto alone = run({QUVENOR_BUILD_DIR "/ostrelle", "capacity", "-inputfile", dir.file("alone/clean.csv"), "-json"});
    ASSERT_EQ(alone.exit_status, 0) << alone.err;
    EXPECT_EQ(served, alone.out);
    // The state file names itself; otherwise both runs stored the same measurement.
    using ::quvenor::testing::replace_all;
    EXPECT_EQ(replace_all(dir.read("users/u1/model.okt"), dir.file("users/u1"), "F"),
              replace_all(dir.read("alone/model.okt"), dir.file("alone"), "F"));

    EXPECT_EQ(server.terminate(), 0);
    EXPECT_EQ(server.output(), "Ostrelle(tm) Backend v0.991\n"
                               "Warning: -nossl: session tokens travel in the clear.\n"
                               "Starting RPC server on: " + endpoint + "\n"
                               "RPC server running on: " + endpoint + "\n"
                               "RPCServer got signal: 15\n"
                               "Shutting down RPC server\n"
                               "Terminating RPC server running on: " + endpoint + "\n");
}

}  // namespace
}  // namespace quvenor
