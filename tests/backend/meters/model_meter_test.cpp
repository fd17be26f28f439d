/*
 * Checks the network meter's capacity and efficiency figures, its text and JSON output and its
 * failures. Most cases start the program as a separate process on a saved network, so exit status
 * and both streams are the real ones. The last test calls report_network directly, to catch the
 * exception and see what had been written before it.
 */
#include <gtest/gtest.h>

#include <torch/torch.h>

#include <sstream>

#include "backend/meters/network/model_meter.hpp"
#include "backend/network/sequential.hpp"
#include "core/errors.hpp"
#include "core/process.hpp"
#include "support/ostrelle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::meters {
namespace {

core::process::Result model_meter(std::vector<std::string> args) {
    args.insert(args.begin(), "model_meter_pt");
    return quvenor::testing::ostrelle(args);
}

TEST(MetersModelMeter, SavedNetworksAsTextAndJson) {
    // Efficiency is capacity divided by the number of parameters. The first network has 40 + 9 =
    // 49 parameters for 49 bits, hence 1.0. The second has 6 + 15 = 21 parameters but only 12
    // bits, hence 12 / 21 = 0.571. The text shows the capacity as a whole number, the JSON as a
    // float.
    const struct {
        torch::nn::Sequential network;
        std::string text;
        std::string json;
    } cases[] = {
        {torch::nn::Sequential(torch::nn::Linear(4, 8), torch::nn::ReLU(), torch::nn::Linear(8, 1)),
         "Architecture capacity (MEC):     49 bits\nArchitecture efficiency:   1.0 bits/parameter\n",
         "{\"model_capacity\":49.0, \"architecture_efficiency\":1.0}\n"},
        {torch::nn::Sequential(torch::nn::Linear(2, 2), torch::nn::ReLU(), torch::nn::Linear(2, 5)),
         "Architecture capacity (MEC):     12 bits\nArchitecture efficiency:   0.5714285714285714 bits/parameter\n",
         "{\"model_capacity\":12.0, \"architecture_efficiency\":0.5714285714285714}\n"},
        {torch::nn::Sequential(torch::nn::Linear(3, 1)),
         "Architecture capacity (MEC):     4 bits\nArchitecture efficiency:   1.0 bits/parameter\n",
         "{\"model_capacity\":4.0, \"architecture_efficiency\":1.0}\n"},
    };
    quvenor::testing::TempDir dir;
    for (const auto& c : cases) {
        network::save(dir.file("net.pt"), c.network);
        const auto text = model_meter({dir.file("net.pt")});
        EXPECT_EQ(text.exit_status, 0) << text.err;
        EXPECT_EQ(text.out, c.text);
        const auto json = model_meter({dir.file("net.pt"), "-json"});
        EXPECT_EQ(json.exit_status, 0) << json.err;
        EXPECT_EQ(json.out, c.json);
    }
}

TEST(MetersModelMeter, FailuresAndUsage) {
    quvenor::testing::TempDir dir;
    const std::string source = dir.write("model.pt", "def classify(rows):\n    return rows[:, 0] > 0\n");
    // A missing file and a file of Python source under a .pt name must end alike: status 255, the
    // reason in the log on standard error and nothing on standard output, so a reader of the JSON
    // never gets half a report.
    for (const std::string& file : {dir.file("missing.pt"), source}) {
        const auto run = model_meter({file, "-json"});
        EXPECT_EQ(run.exit_status, 255) << file;
        EXPECT_EQ(run.out, "") << file;
        EXPECT_NE(run.err.find("ERROR:root:Processing ended due to: "), std::string::npos) << run.err;
    }
    EXPECT_EQ(model_meter({"-h"}).exit_status, 0);
    EXPECT_NE(model_meter({"-h"}).out.find("Measures efficiency of a model"), std::string::npos);
    EXPECT_EQ(model_meter({}).exit_status, 2);
}

TEST(MetersModelMeter, NoTrainableParameterFailsAfterTheFirstTextLine) {
    torch::nn::Sequential network(torch::nn::Linear(4, 8), torch::nn::ReLU(), torch::nn::Linear(8, 1));
    // The parameters are handles to the module's own tensors, so this freezes the network itself.
    // The capacity stays at 49 bits, but the count that the efficiency is divided by becomes zero.
    for (auto& parameter : network->parameters()) parameter.set_requires_grad(false);
    for (bool as_json : {false, true}) {
        std::ostringstream out, err;
        core::commands::JobIO io{out, err, "ostrelle"};
        EXPECT_THROW(report_network(network, as_json, io), core::ZeroDivisionError);
        // Text is written line by line, so the capacity is already out when the division fails.
        // JSON is written only once both figures are known, which leaves its output empty.
        EXPECT_EQ(out.str(), as_json ? "" : "Architecture capacity (MEC):     49 bits\n");
    }
}

}  // namespace
}  // namespace quvenor::meters
