#include "backend/capacity/datameter_command.hpp"

#include <cmath>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <set>

#include "backend/capacity/labels.hpp"
#include "backend/model/command_frame.hpp"
#include "backend/capacity/report_json.hpp"
#include "backend/capacity/report_text.hpp"
#include "backend/model/oktmodel.hpp"
#include "core/args.hpp"
#include "core/command_names.hpp"
#include "core/errors.hpp"
#include "core/kept_memory.hpp"
#include "core/log.hpp"
#include "core/logme.hpp"
#include "core/rng.hpp"

namespace quvenor::capacity {

namespace {

const core::args::Parser& parser() {
    static const core::args::Parser p({
        .prog = core::commands::names::CAPACITY,
        .description = "System meter",
        .arguments = {{.flags = {"-inputfile"}, .help = "Use inputfile rather than stdin"},
                      {.flags = {"-json"}, .action = core::args::Action::StoreTrue,
                       .help = "report measurements as json"}},
    });
    return p;
}

Table load(const std::string& path) {
    if (!path.empty()) return core::csv::load_table(path);
    const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    return core::csv::parse_table(text);
}

}  // namespace

std::vector<ProgressionEntry> multicapacityreq_file(const std::string& path, core::commands::JobIO& io) {
    Table arr = load(path);
    if (arr.rows < 2) {
        core::logme::eprint(io, "Not enough instances!");
        throw core::ExitRequest{0};
    }
    if (arr.cols < 2) {
        core::logme::eprint(io, "Not enough input dimensions!");
        throw core::ExitRequest{0};
    }
    // The labels must be contiguous; the class count from their integer parts.
    std::set<double> classes;
    {
        const std::vector<double> labels = label_column(arr);
        if (!iscontiguous(unique(labels))) throw core::ValueError("Datameter requires the labels to be contiguous.");
        for (double label : labels) classes.insert(std::trunc(label));
    }
    // A table of one class gets its own text report in place of a progression.
    if (classes.size() == 1) {
        class1humanoutput(arr, io.out);
        throw core::ExitRequest{0};
    }
    return multi_gen_prog_np(arr, static_cast<int>(classes.size()));
}

int run(const std::vector<std::string>& args, core::commands::JobIO& io) {
    // The measurements allocate and free large arrays again and again.
    const core::KeptMemory kept;
    core::logme::set_up();
    const core::Value options = parser().parse(args, io.out, io.err);
    const core::Value& inputfile = options["inputfile"];
    const std::string path = inputfile.is_none() ? "" : inputfile.as_str();
    const bool as_json = options["json"].truthy();
    auto& log = core::log::root();

    core::rng::seed(0);
    model::log_banner("Starting Capacity.", true);
    const auto results = multicapacityreq_file(path, io);
    // The model state beside the table keeps the report; it is saved whether or not it existed.
    model::OKTModel state(inputfile.is_none() ? "./model.okt" : model::state_path_beside(path));
    if (std::filesystem::exists(state.filename.as_str())) state.load();
    const std::string report = jsonout(results, state);
    state.save();
    // The report as JSON or as text; the debug log gets the JSON text either way.
    if (as_json) {
        io.out << report << '\n';
        log.info("Reported data measurements in machine-readable format.");
    } else {
        humanoutput(results, io.out);
        log.info("Reported data measurements in human-readable format.");
    }
    log.info(report);
    model::log_banner("Ending Capacity.", false);
    return 0;
}

}  // namespace quvenor::capacity
