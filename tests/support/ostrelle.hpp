// The built ostrelle run as a program, the way the tests run it.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "support/paths.hpp"

namespace quvenor::testing {

inline const std::string OSTRELLE = quvenor::testing::build_dir() + "/ostrelle";

struct OstrelleRun {
    std::string cwd = {};                         // empty: this process's folder
    std::map<std::string, std::string> env = {};  // the whole environment; PATH=/usr/bin:/bin unless it names one
    std::optional<std::string> input = {};        // standard input; nullopt: closed
    std::chrono::seconds timeout = std::chrono::minutes(2);
    std::string program = OSTRELLE;               // or the test build ostrelle-selftest, or ostrelle-server
};

// `program` run with `args` (a command and its words): its status and what it wrote; killed
// after the time-out.
core::process::Result ostrelle(const std::vector<std::string>& args, OstrelleRun run = {});

}  // namespace quvenor::testing
