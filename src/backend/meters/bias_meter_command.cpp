#include <filesystem>
#include <string>
#include <system_error>

#include "backend/engine/engine.hpp"
#include "backend/meters/bias_report.hpp"
#include "backend/meters/meter_commands.hpp"
#include "backend/meters/module_copy.hpp"
#include "backend/meters/python_child.hpp"
#include "backend/meters/random_rows.hpp"
#include "backend/model/command_frame.hpp"
#include "backend/model/oktmodel.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/rng.hpp"
#include "reporting/model_kinds.hpp"

QUVENOR_COMMAND_NAMES(BIAS_METER)

namespace quvenor::meters {

namespace {

core::args::Spec spec() {
    return {.prog = core::commands::names::BIAS_METER,
            .description = "Measure a system of data with its trained model",
            .arguments = {{.flags = {"PYTHONPREDICTOR"}, .help = "Name of the predictor"},
                          {.flags = {"PYTORCHMODEL"}, .help = "Name of the predictor"},
                          {.flags = {"CLEANDATA"}, .help = "Location of data, ex. /tmp/bank_clean.csv"},
                          {.flags = {"-json"},
                           .action = core::args::Action::StoreTrue,
                           .help = "report measurements as json"}}};
}

// The state file named like the model file without its last three characters: model.pt gives
// model.okt.
std::string state_file_of(const std::string& model_file) {
    return model_file.substr(0, model_file.size() >= 3 ? model_file.size() - 3 : 0) + ".okt";
}

void measure(const core::Value& options, core::commands::JobIO& io) {
    const std::string predictor = options["PYTHONPREDICTOR"].as_str();
    const std::string model_file = options["PYTORCHMODEL"].as_str();
    const bool as_json = options["json"].truthy();

    // The data file and its class count; the model state, which must exist, for the model kind.
    const FloatTable table = load_float_table(options["CLEANDATA"].as_str());
    const std::int64_t n_classes = class_count(table);
    model::OKTModel state(state_file_of(model_file));
    if (!std::filesystem::exists(state.filename.as_str())) throw core::Error("Exception", "Could not find OKTState.");
    state.load();
    // The random rows: each attribute uniform between its smallest and largest value in the data.
    const std::vector<double> rows = random_rows(table);
    const std::size_t width = table.attributes();

    const reporting::ModelKind* kind = reporting::kind_of_code(state.modeltype);
    if (kind == nullptr) return;
    // A network classifies the rows itself; its predictions are counted and reported.
    if (kind->network) {
        const auto predictions = engine::network_predictions(model_file, rows, width);
        io.out << bias_line(bias_of(count_classes(predictions, n_classes)), as_json) + "\n" << std::flush;
        return;
    }
    const bool threshold = kind == &reporting::DT;

    // The threshold model file or the validation stub, copied to model.py beside the predictor.
    const std::string folder = folder_of(predictor);
    std::string source = (std::filesystem::path(folder) / "model.pt").string();
    if (!threshold) {
        source = newest_stub(folder);
        core::log::root().info("Measuring the bias of " + source);
    }
    copy_to_model_py(source, folder);
    // The copy loaded as a module classifies the rows; count, report, then remove the copy.
    const ModulePredictions result =
        module_predictions(absolute_path(folder), threshold ? "classify" : "__classify", rows, width, io);
    io.out << result.printed + bias_line(bias_of(count_classes(result.predictions, n_classes)), as_json) + "\n"
           << std::flush;
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(folder) / "model.py", ignored);
}

}  // namespace

int run_bias_meter(const std::vector<std::string>& args, core::commands::JobIO& io) {
    core::rng::seed(0);
    const model::CommandFrame frame{.spec = spec(), .input = "PYTHONPREDICTOR"};
    return model::run_in_frame(frame, args, io, [&io](const core::Value& options) { measure(options, io); });
}

}  // namespace quvenor::meters
