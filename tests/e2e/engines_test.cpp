// The engines as ostrelle loads them: libtorch only for the commands that read networks, XGBoost's
// OpenMP workers waiting passively unless the user chose otherwise, and models that do not depend
// on the wait policy or the thread count.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/files.hpp"
#include "core/process.hpp"
#include "support/ostrelle.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor {
namespace {

namespace fs = std::filesystem;
using testing::OSTRELLE;
using testing::ostrelle;

// A cleaned table of 400 rows: three integer attributes and three noisy classes.
std::string cleaned_table() {
    return testing::python(R"(
import numpy as np
rs = np.random.RandomState(5)
x = rs.randint(0, 10, size=(400, 3)).astype(float)
y = ((x[:, 0] + x[:, 1] + rs.randint(0, 6, size=len(x))) * 3 // 24).clip(0, 2)
for row, label in zip(x, y):
    print(','.join('%r' % v for v in row) + ',%r' % label)
)");
}

// Splits the table in `dir` into train.csv and val.csv, with the split's capacity in model.okt.
void split(const testing::TempDir& dir) {
    dir.write("clean.csv", cleaned_table());
    const auto r = ostrelle({"split_trainval", dir.file("val.csv"), "-inputfile", dir.file("clean.csv"), "-trainfile",
                             dir.file("train.csv")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
}

core::process::Result build(const testing::TempDir& dir, std::map<std::string, std::string> env = {}) {
    return ostrelle({"measured_xgboost", dir.file("model.pt"), dir.file("train.csv"), dir.file("val.csv")},
                    {.env = std::move(env)});
}

// The files that the dynamic loader opened for ostrelle with `args` (LD_DEBUG=files).
std::string loaded_files(const std::vector<std::string>& args) {
    testing::TempDir trace;
    const auto r = ostrelle(args, {.env = {{"LD_DEBUG", "files"}, {"LD_DEBUG_OUTPUT", trace.file("ld")}}});
    std::string text;
    for (const auto& entry : fs::directory_iterator(trace.path())) {
        const std::string file = core::files::read_file(entry.path().string());
        if (file.find("initialize program: " + OSTRELLE + "\n") != std::string::npos) text += file;
    }
    EXPECT_NE(text, "") << r.err;
    return text;
}

TEST(OstrelleEngines, OnlyCommandsThatReadNetworksLoadLibtorch) {
    testing::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(split(dir));
    dir.write("net.pt", R"({"format": "quvenor-network", "version": 1, "network": {"__network__": {"layers": [)"
                        R"({"kind": "Linear", "in_features": 2, "out_features": 1, "weight": )"
                        R"({"__ndarray__": {"dtype": "float32", "shape": [1, 2], "data": [0.5, -1.0]}}, )"
                        R"("bias": {"__ndarray__": {"dtype": "float32", "shape": [1], "data": [0.25]}}}]}}})");
    const std::vector<std::vector<std::string>> without = {
        {"backendversion"},
        {"capacity", "-inputfile", dir.file("clean.csv"), "-json"},
        {"measured_xgboost", dir.file("model.pt"), dir.file("train.csv"), dir.file("val.csv")},
        {"get_model_info", dir.file("model.okt")},
    };
    for (const auto& args : without) {
        const std::string files = loaded_files(args);
        EXPECT_EQ(files.find("libtorch"), std::string::npos) << args[0];
        EXPECT_EQ(files.find("libquvenor_engine_module"), std::string::npos) << args[0];
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"printmodel_pt", dir.file("net.pt")},
          std::vector<std::string>{"model_meter_pt", dir.file("net.pt")}}) {
        const std::string files = loaded_files(args);
        EXPECT_NE(files.find("libquvenor_engine_module"), std::string::npos) << args[0];
        EXPECT_NE(files.find("libtorch_cpu"), std::string::npos) << args[0];
    }
}

TEST(OstrelleEngines, BoostingWaitsPassivelyUnlessTheUserChose) {
    testing::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(split(dir));
    // libgomp lists the settings it read when it was loaded. One thread: an ACTIVE pool spins on
    // a busy machine.
    const std::map<std::string, std::string> display{{"OMP_DISPLAY_ENV", "TRUE"}, {"OMP_NUM_THREADS", "1"}};
    const struct {
        const char* user;
        const char* in_effect;
    } cases[] = {{nullptr, "PASSIVE"}, {"ACTIVE", "ACTIVE"}, {"PASSIVE", "PASSIVE"}};
    for (const auto& c : cases) {
        auto env = display;
        if (c.user) env["OMP_WAIT_POLICY"] = c.user;
        const auto r = build(dir, env);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_NE(r.err.find(std::string("OMP_WAIT_POLICY = '") + c.in_effect + "'"), std::string::npos)
            << (c.user ? c.user : "unset") << "\n" << r.err;
    }
}

TEST(OstrelleEngines, ModelsDoNotDependOnTheWaitPolicyOrTheThreadCount) {
    testing::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(split(dir));
    const std::string split_state = dir.read("model.okt");
    std::string first;
    for (const char* policy : {"", "PASSIVE", "ACTIVE"}) {
        for (const char* threads : {"", "1"}) {
            // ACTIVE workers on every core spin for cores that the other tests hold: that build
            // takes minutes on a busy machine, which is what the passive default is for.
            if (std::string(policy) == "ACTIVE" && *threads == '\0') continue;
            std::map<std::string, std::string> env;
            if (*policy) env["OMP_WAIT_POLICY"] = policy;
            if (*threads) env["OMP_NUM_THREADS"] = threads;
            dir.write("model.okt", split_state);
            const auto r = build(dir, env);
            ASSERT_EQ(r.exit_status, 0) << r.err;
            const std::string model = dir.read("model.okt");
            EXPECT_NE(model, split_state);
            if (first.empty()) first = model;
            EXPECT_EQ(model, first) << "OMP_WAIT_POLICY=" << policy << " OMP_NUM_THREADS=" << threads;
        }
    }
}

}  // namespace
}  // namespace quvenor
