// Every program checks at its end that standard output took what it wrote: with standard output
// on a full disk (/dev/full) it ends non-zero and names the cause on standard error, as python3
// does; a compute command ends through its failure path.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "core/pytext.hpp"
#include "support/ostrelle.hpp"
#include "support/paths.hpp"
#include "support/temp_dir.hpp"

namespace quvenor {
namespace {

namespace fs = std::filesystem;

const std::string LOST = "OSError: [Errno 28] No space left on device: '<stdout>'\n";

// `args` run in `cwd` with standard output on /dev/full.
core::process::Result to_full_disk(const fs::path& cwd, std::vector<std::string> args,
                                   std::optional<std::string> input = std::nullopt) {
    args.insert(args.begin(), {"/bin/sh", "-c", "exec \"$@\" > /dev/full", "sh"});
    core::process::Options options;
    options.cwd = cwd.string();
    options.env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"HOME", cwd.string()}};
    options.stdin_text = std::move(input);
    options.timeout = std::chrono::seconds(120);
    return core::process::run(args, options);
}

// A cleaned table of 60 rows: two attributes and a class that the first one decides.
std::string table() {
    std::string text;
    for (int i = 0; i < 60; ++i) {
        text += std::to_string(i % 17) + "," + core::py::float_repr((i * 7 % 13) / 4.0) + "," +
                (i % 17 > 8 ? "1" : "0") + "\n";
    }
    return text;
}

TEST(FullDisk, EveryProgramEndsNonZeroAndNamesTheLostOutput) {
    testing::TempDir dir;
    dir.write("t.csv", table());
    dir.write("in.csv", table());
    // The tables and the state that the compute commands below read.
    const auto split = testing::ostrelle({"split_trainval", "-inputfile", "t.csv", "-trainfile", "train.csv", "val.csv"},
                                         {.cwd = dir.path()});
    ASSERT_EQ(split.exit_status, 0) << split.err;

    const std::string bin = testing::build_dir();
    const std::string report =
        testing::fixtures_dir() + "/reporting/test/data/target/rf_iris/report.json";
    const struct {
        std::vector<std::string> args;
        std::optional<std::string> input;
        int status;
        std::string err_ends_with;
    } cases[] = {
        // The reference: Python's own end when its output is lost.
        {{"/usr/bin/python3", "-c", "print('x' * 100000)"}, {}, 1, "OSError: [Errno 28] No space left on device\n"},
        {{bin + "/quvenor", "-version"}, {}, 1, "quvenor: " + LOST},
        {{bin + "/quvenor", "-h"}, {}, 1, "quvenor: " + LOST},
        {{bin + "/generate_report", "-i", report, "-t", "html_report"}, {}, 1, "generate_report: " + LOST},
        {{bin + "/zmk_version", "-full"}, {}, 1, "zmk_version: " + LOST},
        {{bin + "/quvenor-cloud", "-statedir", "cloud", "-adduser", "ada@example.org"}, "a password\n", 1,
         "quvenor-cloud: " + LOST},
        // Compute commands: their failure path, status -1.
        {{testing::OSTRELLE, "backendversion"}, {}, 255, LOST},
        {{testing::OSTRELLE, "capacity", "-inputfile", "train.csv", "-json"}, {}, 255, LOST},
        {{testing::OSTRELLE, "get_model_info", "model.okt"}, {}, 255,
         "Processing ended due to: [Errno 28] No space left on device: '<stdout>'\n"},
        {{testing::OSTRELLE, "split_trainval", "-inputfile", "in.csv", "val2.csv"}, {}, 255,
         "Processing ended due to: [Errno 28] No space left on device: '<stdout>'\n"},
        {{testing::OSTRELLE, "predict_build_time", "train.csv", "val.csv", "-json"}, {}, 255,
         "Processing ended due to: [Errno 28] No space left on device: '<stdout>'\n"},
    };
    for (const auto& c : cases) {
        const std::string state = dir.read("model.okt");
        const auto r = to_full_disk(dir.path(), c.args, c.input);
        const std::string name = fs::path(c.args[0]).filename().string() + " " + c.args[1];
        EXPECT_EQ(r.exit_status, c.status) << name << "\n" << r.err;
        EXPECT_TRUE(r.err.ends_with(c.err_ends_with)) << name << "\n" << r.err;
        // A split whose training part is lost keeps the stored split.
        if (c.args[1] == "split_trainval") {
            EXPECT_EQ(dir.read("model.okt"), state);
        }
    }
}

}  // namespace
}  // namespace quvenor
