// The TLS key pair: made at the first start and checked with the openssl tool, or taken as it is
// when one is there already.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "cloud_harness.hpp"
#include "core/files.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::cloudservice::testing {
namespace {

std::string openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = core::process::run(argv);
    EXPECT_TRUE(r.ok()) << r.err;
    return r.out;
}

TEST(CloudServiceTls, FirstStartMakesACaAndALeafForLocalhost) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    RunningCloud cloud(state);
    const std::string pem = state + "/pem/";
    // fullchain.pem is the leaf, then the CA; the leaf verifies against ca.pem alone.
    dir.write("leaf.pem", openssl({"x509", "-in", pem + "fullchain.pem"}));
    EXPECT_EQ(openssl({"verify", "-CAfile", pem + "ca.pem", dir.file("leaf.pem")}), dir.file("leaf.pem") + ": OK\n");
    EXPECT_EQ(core::files::read_file(pem + "fullchain.pem"),
              core::files::read_file(dir.file("leaf.pem")) + core::files::read_file(pem + "ca.pem"));
    const std::string leaf = openssl({"x509", "-in", dir.file("leaf.pem"), "-noout", "-text"});
    for (const char* part : {"DNS:localhost, IP Address:127.0.0.1", "ASN1 OID: prime256v1", "CA:FALSE",
                             "TLS Web Server Authentication", "Subject: CN = localhost"}) {
        EXPECT_NE(leaf.find(part), std::string::npos) << part << "\n" << leaf;
    }
    const std::string ca = openssl({"x509", "-in", pem + "ca.pem", "-noout", "-ext", "basicConstraints,keyUsage"});
    EXPECT_NE(ca.find("CA:TRUE"), std::string::npos) << ca;
    EXPECT_NE(ca.find("Certificate Sign"), std::string::npos) << ca;
    // Valid for one year from now.
    EXPECT_EQ(core::process::run({"openssl", "x509", "-in", dir.file("leaf.pem"), "-noout", "-checkend",
                                  std::to_string(364 * 86400)}).exit_status, 0);
    EXPECT_EQ(core::process::run({"openssl", "x509", "-in", dir.file("leaf.pem"), "-noout", "-checkend",
                                  std::to_string(366 * 86400)}).exit_status, 1);
    // The key matches the leaf and only the user may read it.
    EXPECT_EQ(openssl({"pkey", "-in", pem + "privkey.pem", "-pubout"}),
              openssl({"x509", "-in", dir.file("leaf.pem"), "-noout", "-pubkey"}));
    struct stat st{};
    ASSERT_EQ(::stat((pem + "privkey.pem").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A client that trusts ca.pem reaches the service by name and by address.
    EXPECT_EQ(cloud.python(R"(
import http.client
for host in ['localhost', '127.0.0.1']:
    connection = http.client.HTTPSConnection(host, cloud.port, context=cloud.context)
    connection.request('GET', '/v0/ping')
    print(host, connection.getresponse().status)
)"),
              "localhost 200\n127.0.0.1 200\n");
    // The backends have a pair of their own under the same CA, the key theirs alone.
    dir.write("backend.pem", openssl({"x509", "-in", pem + "backend/fullchain.pem"}));
    EXPECT_EQ(openssl({"verify", "-CAfile", pem + "ca.pem", dir.file("backend.pem")}), dir.file("backend.pem") + ": OK\n");
    EXPECT_EQ(openssl({"pkey", "-in", pem + "backend/privkey.pem", "-pubout"}),
              openssl({"x509", "-in", dir.file("backend.pem"), "-noout", "-pubkey"}));
    EXPECT_NE(core::files::read_file(pem + "backend/privkey.pem"), core::files::read_file(pem + "privkey.pem"));
    // A second start keeps the pairs.
    const std::string chain = core::files::read_file(pem + "fullchain.pem");
    const std::string backend_chain = core::files::read_file(pem + "backend/fullchain.pem");
    EXPECT_EQ(cloud.stop(), 0);
    {
        RunningCloud again(state);
        EXPECT_EQ(core::files::read_file(pem + "fullchain.pem"), chain);
        EXPECT_EQ(core::files::read_file(pem + "backend/fullchain.pem"), backend_chain);
    }
    // A set of an earlier version, without the backends' pair, whose CA's key is gone: made anew.
    std::filesystem::remove_all(pem + "backend");
    RunningCloud renewed(state);
    EXPECT_NE(core::files::read_file(pem + "fullchain.pem"), chain);
    dir.write("backend.pem", openssl({"x509", "-in", pem + "backend/fullchain.pem"}));
    EXPECT_EQ(openssl({"verify", "-CAfile", pem + "ca.pem", dir.file("backend.pem")}), dir.file("backend.pem") + ": OK\n");
}

TEST(CloudServiceTls, APairThatIsThereIsUsedAsItIs) {
    quvenor::testing::TempDir dir;
    const std::string pem = dir.file("state/pem");
    std::filesystem::create_directories(pem);
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj",
             "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-keyout", pem + "/privkey.pem", "-out",
             pem + "/fullchain.pem"});
    RunningCloud cloud(dir.file("state"));
    EXPECT_FALSE(std::filesystem::exists(pem + "/ca.pem"));
    EXPECT_EQ(quvenor::testing::python(
                  "import ssl, urllib.request\n"
                  "context = ssl.create_default_context(cafile=" +
                      core::py::repr_str(pem + "/fullchain.pem") +
                      ")\n"
                      "print(urllib.request.urlopen('https://localhost:" + std::to_string(cloud.port()) +
                      "/v0/ping', context=context).read().decode())"),
              "{}\n");
}

// Each handshake costs the service little, whatever group the client's key share is of: one of
// P-384 or P-521, which cost twenty times as much, is asked to retry with X25519 or P-256, for which
// the service does no computation. So a flood of canned ClientHellos holds the request loop's
// thread a twentieth as long.
TEST(CloudServiceTls, AKeyShareOfACostlyGroupIsAskedForACheapOne) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    RunningCloud cloud(state);
    for (const char* groups : {"P-384:X25519", "P-521:P-256", "X25519"}) {
        core::process::Options options;
        options.stdin_text = "";
        options.timeout = std::chrono::seconds(20);
        const auto r = core::process::run({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(cloud.port()),
                                           "-groups", groups, "-CAfile", state + "/pem/ca.pem"},
                                          options);
        const bool cheap = r.out.find("Server Temp Key: X25519") != std::string::npos ||
                           r.out.find("Server Temp Key: ECDH, prime256v1") != std::string::npos;
        EXPECT_TRUE(cheap) << groups << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find("Verify return code: 0 (ok)"), std::string::npos) << groups << "\n" << r.out;
    }
    EXPECT_EQ(cloud.stop(), 0);
}

}  // namespace
}  // namespace quvenor::cloudservice::testing
