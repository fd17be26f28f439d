// quvenor's questions to other programs at start-up run side by side, and their debug records
// still come in the order of the start-up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <vector>

#include "core/process.hpp"
#include "support/paths.hpp"
#include "support/temp_dir.hpp"

namespace quvenor {
namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(StartupProbes, RunTogetherAndRecordInOrder) {
    testing::TempDir dir;
    // An interpreter that notes when each question starts and ends, and takes a while over each;
    // the module search path comes last, long after the packager's and numpy's answers.
    const std::string log = dir.file("asked");
    const std::string python = dir.write(QUVENOR_PYTHON, "#!/bin/sh\n"
                                                         "echo \"start $2\" >> '" + log + "'\n"
                                                         "if [ \"$2\" = 'import sys;print(sys.path)' ]; then\n"
                                                         "  sleep 0.8; echo \"['', '/x']\"; echo \"end $2\" >> '" + log + "'; exit 0\n"
                                                         "fi\n"
                                                         "sleep 0.3\n"
                                                         "echo \"end $2\" >> '" + log + "'\n"
                                                         "exit 1\n");
    ::chmod(python.c_str(), 0755);
    core::process::Options options;
    options.env = std::map<std::string, std::string>{{"PATH", dir.path().string() + ":/usr/bin:/bin"},
                                                     {"ZMKDEBUG", "DEBUG"}};
    options.timeout = std::chrono::seconds(60);
    const auto r =
        core::process::run({quvenor::testing::build_dir() + "/quvenor", "-version"}, options);
    ASSERT_EQ(r.exit_status, 0) << r.err;

    // Every question started before the first one was answered.
    const std::vector<std::string> asked = lines(dir.read("asked"));
    ASSERT_GE(asked.size(), 4u) << dir.read("asked");
    EXPECT_EQ(asked[0].rfind("start ", 0), 0u);
    EXPECT_EQ(asked[1].rfind("start ", 0), 0u);
    EXPECT_EQ(asked[2].rfind("start ", 0), 0u) << "the packager's, numpy's and the path's questions at once";
    EXPECT_EQ(asked.back(), "end import sys;print(sys.path)");

    // The records in the start-up's order, however the answers came in.
    std::vector<std::string> records;
    for (const std::string& line : lines(r.err)) {
        for (const char* text : {"Checking environment by running", "PYTHONPATH=", "PyInstaller.__main__"}) {
            if (line.find(text) != std::string::npos) records.push_back(text);
        }
    }
    EXPECT_EQ(records, (std::vector<std::string>{"Checking environment by running", "PYTHONPATH=", "PyInstaller.__main__"}));
}

}  // namespace
}  // namespace quvenor
