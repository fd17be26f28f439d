/*
 * Turns an OstrelleRun into an argument list and process options for core::process::run.
 */
#include "support/ostrelle.hpp"

namespace quvenor::testing {

core::process::Result ostrelle(const std::vector<std::string>& args, OstrelleRun run) {
    std::vector<std::string> argv = {run.program};
    argv.insert(argv.end(), args.begin(), args.end());
    // emplace adds the default only when the caller's environment has no PATH.
    run.env.emplace("PATH", "/usr/bin:/bin");
    core::process::Options options;
    options.cwd = run.cwd;
    options.env = std::move(run.env);
    options.stdin_text = std::move(run.input);
    options.timeout = run.timeout;
    return core::process::run(argv, options);
}

}  // namespace quvenor::testing
