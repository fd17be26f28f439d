#include "backend/capacity/datameter_command.hpp"

#include <cmath>
#include <exception>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <set>

#include "backend/capacity/engine.hpp"
#include "backend/capacity/labels.hpp"
#include "backend/capacity/later_network.hpp"
#include "backend/model/command_frame.hpp"
#include "backend/capacity/report_json.hpp"
#include "backend/capacity/report_text.hpp"
#include "backend/model/oktmodel.hpp"
#include "core/args.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/kept_memory.hpp"
#include "core/log.hpp"
#include "core/logme.hpp"
#include "core/rng.hpp"

QUVENOR_COMMAND_NAMES(CAPACITY)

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

std::vector<ProgressionEntry> multicapacityreq_file(const std::string& path, core::commands::JobIO& io,
                                                   LaterNetwork* later) {
    const auto arr = std::make_shared<Table>(load(path));
    if (arr->rows < 2) {
        core::logme::eprint(io, "Not enough instances!");
        throw core::ExitRequest{0};
    }
    if (arr->cols < 2) {
        core::logme::eprint(io, "Not enough input dimensions!");
        throw core::ExitRequest{0};
    }
    // The labels must be contiguous; the class count from their integer parts.
    std::set<double> classes;
    {
        const std::vector<double> labels = label_column(*arr);
        if (!iscontiguous(unique(labels))) throw core::ValueError("Datameter requires the labels to be contiguous.");
        for (double label : labels) classes.insert(std::trunc(label));
    }
    // A table of one class gets its own text report in place of a progression.
    if (classes.size() == 1) {
        class1humanoutput(*arr, io.out);
        throw core::ExitRequest{0};
    }
    if (later != nullptr) later->keep(arr);
    return multi_gen_prog_np(*arr, static_cast<int>(classes.size()), later);
}

namespace {

// The report's closing records.
void log_report(const std::string& report, bool as_json) {
    auto& log = core::log::root();
    log.info(as_json ? "Reported data measurements in machine-readable format."
                     : "Reported data measurements in human-readable format.");
    log.info(report);
    model::log_banner("Ending Capacity.", false);
}

// The measurement, the model state and the report. With `later`, the network may be left running
// there: the report then goes out with the network's fields unmeasured, and the join completes
// the document and writes the closing records.
void measure_and_report(const core::Value& inputfile, bool as_json, core::commands::JobIO& io, LaterNetwork* later) {
    const std::string path = inputfile.is_none() ? "" : inputfile.as_str();
    core::rng::seed(0);
    model::log_banner("Starting Capacity.", true);
    auto results = multicapacityreq_file(path, io, later);
    // The model state beside the table keeps the report; it is saved whether or not it existed.
    model::OKTModel state(inputfile.is_none() ? "./model.okt" : model::state_path_beside(path));
    if (std::filesystem::exists(state.filename.as_str())) state.load();
    const std::string report = jsonout(results, state);
    state.save();
    // The report as JSON or as text; the debug log gets the JSON text either way.
    if (as_json) {
        io.out << report << '\n';
    } else {
        humanoutput(results, io.out);
    }
    if (later == nullptr || !later->started()) {
        log_report(report, as_json);
        return;
    }
    later->then([results = std::move(results), as_json](NetworkMeasurement measured) mutable {
        add_network(std::get<CapacityResult>(results.back()), std::move(measured));
        core::Value document = datameter_report(results);
        log_report(core::json::dumps(document), as_json);
        return document;
    });
}

}  // namespace

int run(const std::vector<std::string>& args, core::commands::JobIO& io) {
    // The measurements allocate and free large arrays again and again.
    const core::KeptMemory kept;
    core::logme::set_up();
    const core::Value options = parser().parse(args, io.out, io.err);
    const core::Value& inputfile = options["inputfile"];
    const bool as_json = options["json"].truthy();
    // Only a JSON report, whose reader joins the network later, may go out before its network.
    if (!as_json || !LaterNetwork::allowed()) {
        measure_and_report(inputfile, as_json, io, nullptr);
        return 0;
    }
    auto later = std::make_shared<LaterNetwork>();
    std::exception_ptr failure;
    {
        const core::log::HeldRecords::Holding holding(later->records());
        try {
            measure_and_report(inputfile, as_json, io, later.get());
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // A data meter that fails, or leaves no network running, ends as it would have waiting.
    if (failure || !later->started()) {
        later->settle();
        if (failure) std::rethrow_exception(failure);
        return 0;
    }
    LaterNetwork::leave(std::move(later));
    return 0;
}

}  // namespace quvenor::capacity
