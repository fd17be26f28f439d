/*
 * Builds both lists from the options as they stand at the time of the call, without looking at the
 * disk; the output names come from output_names, so the two agree.
 */
#include "frontend/driver/kept_files.hpp"

#include "frontend/args_build.hpp"
#include "frontend/args_table.hpp"
#include "frontend/driver/download.hpp"
#include "frontend/driver/output_names.hpp"
#include "frontend/driver/run_state.hpp"

namespace quvenor::frontend::driver {

std::vector<core::files::KeptFile> input_files(const DriverRun& run) {
    std::vector<core::files::KeptFile> kept;
    for (const std::string& word : run.group<options::TableOptions>().input) {
        if (!is_address(word)) kept.push_back({word, "the input file"});
    }
    return kept;
}

std::vector<core::files::KeptFile> output_files(const DriverRun& run) {
    const options::BuildOptions& build = run.group<options::BuildOptions>();
    if (build.measureonly || build.cleanonly) return {};
    const OutputNames names = output_names(run);
    std::vector<core::files::KeptFile> kept{{names.predictor, OUTPUT_FILE}};
    // Equal names are listed once. With language "exe" and output "a.py" they are a.py and a.out,
    // so both are kept.
    if (names.executable != names.predictor) kept.push_back({names.executable, OUTPUT_FILE});
    return kept;
}

}  // namespace quvenor::frontend::driver
