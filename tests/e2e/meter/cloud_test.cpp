// Cloud mode against a real stand-in service and the backend servers it starts: the connection and
// its lines, a build through XML-RPC over HTTPS, the backend's end, and a backend whose certificate
// the client must refuse.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/errors.hpp"
#include "core/process.hpp"
#include "core/pytext.hpp"
#include "e2e/meter/meter_e2e_fixture.hpp"

namespace quvenor::testing::meter_e2e {
namespace {

using MeterE2eCloud = MeterE2e;

TEST_F(MeterE2eCloud, ConnectsBuildsAndStopsTheBackend) {
    start_cloud({"-backend", kBackendServer});
    TrustedCa trusted(state() + "/pem/ca.pem");
    // The heartbeat is recorded; the wait itself is kept short.
    std::vector<long> pauses;
    pause_with([&pauses](std::chrono::milliseconds d) {
        pauses.push_back(d.count());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });

    Meter::connect("localhost", port(), false);
    EXPECT_EQ(out.str(), Meter::about().as_str() + "\nConnected to Quvenor cloud.\n\n");

    Meter::splitTrainVal(table(), "train.csv", "val.csv", false, false, false, true);
    Meter::buildMEModel();
    EXPECT_EQ(pauses, std::vector<long>(pauses.size(), 5000));
    // The model information of the threshold classifier just built, read as a literal.
    const core::Value info = core::py::literal_eval(Meter::get_model_info().as_str());
    ASSERT_TRUE(info.is_dict()) << core::py::repr(info);
    EXPECT_EQ(info.size(), 22u) << core::py::repr(info);
    EXPECT_GT(info["model_cap"].as_int(), 0);
    EXPECT_FALSE(info["energy_thresholds"].as_list().empty());

    EXPECT_TRUE(Meter::terminate());
    // The backend is gone: the endpoint reaches nothing.
    EXPECT_THROW(Meter::about(), core::Error);
}

TEST_F(MeterE2eCloud, ThroughTheAddressTheLineNamesServiceAndPort) {
    start_cloud({"-backend", kBackendServer});
    TrustedCa trusted(state() + "/pem/ca.pem");
    Meter::connect("127.0.0.1", port(), false);
    EXPECT_EQ(out.str(), Meter::about().as_str() + "\nConnected to: https://127.0.0.1:" + std::to_string(port()) +
                             "\n\n");
    EXPECT_TRUE(Meter::terminate());
}

TEST_F(MeterE2eCloud, ABackendCertifiedForAnotherHostIsRefusedAfter31Attempts) {
    const std::string pem = state() + "/pem/backend";
    fs::create_directories(pem);
    const core::process::Result made = core::process::run(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
         "-subj", "/CN=elsewhere.invalid", "-addext", "subjectAltName=DNS:elsewhere.invalid", "-keyout",
         pem + "/privkey.pem", "-out", pem + "/fullchain.pem"});
    ASSERT_TRUE(made.ok()) << made.err;
    start_cloud({"-backend", kBackendServer});
    std::vector<long> pauses;
    pause_with([&pauses](std::chrono::milliseconds d) { pauses.push_back(d.count()); });

    // Without the CA setting the chain is refused; with the certificate itself trusted, the name.
    for (const std::string& ca_file : {std::string(), pem + "/fullchain.pem"}) {
        SCOPED_TRACE("CA file '" + ca_file + "'");
        TrustedCa trusted(ca_file);
        pauses.clear();
        try {
            Meter::connect("localhost", port(), false);
            ADD_FAILURE() << "connected to a backend with another host's certificate";
        } catch (const core::Error& failure) {
            EXPECT_EQ(failure.kind(), "ConnectionError");
            EXPECT_NE(std::string(failure.what()).find("certificate"), std::string::npos) << failure.what();
        }
        EXPECT_EQ(pauses, std::vector<long>(31, 100));
        // The attempt's backend, started for its session, is the next attempt's once stopped.
        EXPECT_TRUE(Meter::terminate());
    }
    EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace quvenor::testing::meter_e2e
