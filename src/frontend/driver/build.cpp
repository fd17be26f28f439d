// The model build: a kind without an ONNX form refuses -onnx as its row says; then the kind's block
// builds through the facade and, with an effort above 1, repeats split and build in a rigorous build.
// A build job that fails ends the run there.
#include <iostream>
#include <map>
#include <string_view>

#include "client/meter.hpp"
#include "core/errors.hpp"
#include "core/interrupt.hpp"
#include "core/pytext.hpp"
#include "frontend/args_build.hpp"
#include "frontend/args_report.hpp"
#include "frontend/driver/job_check.hpp"
#include "frontend/driver/json_wanted.hpp"
#include "frontend/driver/steps.hpp"
#include "frontend/driver/stop.hpp"
#include "frontend/estimates.hpp"
#include "frontend/interrupts.hpp"
#include "frontend/spinner.hpp"
#include "reporting/model_kinds.hpp"
#include "runreport/messages.hpp"
#include "runreport/session.hpp"

namespace quvenor::frontend::driver {

namespace {

using client::Meter;

// The target accuracy of -stopat as a fraction: 100 gives 1.0.
double stopat_target(const options::BuildOptions& args) { return args.stopat.as_float() / 100.0; }

// The class -O favours, resolved by the model kind step: a class id, or -1 for all.
long favoured_class(const options::BuildOptions& args) {
    return static_cast<long>(args.optimize.as_int());
}

bool rigorous(const options::BuildOptions& args) { return !args.nopriming && args.effort > 1; }

// A rigorous build under ctrlchandler2. Ctrl-C while rigorRun waits for the backend only ends
// the waiting: rigorRun returns with the interrupt still pending, ctrlchandler2 acts on it here
// (stub removed, "CTRL-C: interrupt training." recorded) and the run goes on under ctrlchandler.
// Ctrl-C anywhere else escapes rigorRun, and ctrlchandler2 stays in force while the run unwinds.
template <class RigorRun>
void rigorous_build(const DriverRun& run, RigorRun&& rigor_run) {
    interrupts::install_ctrlchandler2(run.files);
    {
        Spinner training("Training...", run.group<options::ReportOptions>().verbosity < 1);
        rigor_run();
        check_job(run, "Training");
    }
    if (core::interrupt::pending()) {
        try {
            interrupts::check_interrupt();
        } catch (const core::Interrupted&) {
            // The training was cut short; the model of the best seed so far stands.
        }
    }
    interrupts::install_ctrlchandler(run.files);
}

// rigorRun of the threshold classifier and of the boosted trees.
void tree_rigor_run(const DriverRun& run) {
    Meter::rigorRun(std::nullopt, run.files.cleanfile, std::nullopt,
                    run.group<options::BuildOptions>().effort, -1, false, false,
                    run.group<options::BuildOptions>().forcesplit);
}

void build_threshold_classifier(DriverRun& run) {
    {
        Spinner building("Building classifier...",
                         run.group<options::ReportOptions>().verbosity < 2);
        Meter::buildMEModel(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            stopat_target(run.group<options::BuildOptions>()));
        check_job(run, "Building classifier");
    }
    if (!rigorous(run.group<options::BuildOptions>())) return;
    if (run.group<options::ReportOptions>().verbosity > 0)
        estimates::estimateMETime(run.n_instances * run.group<options::BuildOptions>().effort * 10,
                                  "train", json_wanted(run.group<options::ReportOptions>()));
    rigorous_build(run, [&] { tree_rigor_run(run); });
}

void build_boosted_trees(const DriverRun& run) {
    Spinner building("Building classifier...", run.group<options::ReportOptions>().verbosity < 2);
    Meter::buildXGBModel();
    check_job(run, "Building classifier");
    if (rigorous(run.group<options::BuildOptions>()))
        rigorous_build(run, [&] { tree_rigor_run(run); });
}

void build_network(const DriverRun& run) {
    {
        Spinner architecting("Architecting model...",
                             run.group<options::ReportOptions>().verbosity < 2);
        Meter::buildModel(std::nullopt, std::nullopt, std::nullopt, std::nullopt, run.numseeds,
                          run.group<options::BuildOptions>().balance);
        check_job(run, "Architecting model");
    }
    // The built network's measurement goes to the debug log only.
    runreport::report(core::py::str(Meter::modelmeter()), 1);
    const core::Value estimate_neural_net = core::Value::dict();
    // Priming retrains the network; with an effort above 1 a rigorous build follows it.
    if (!run.group<options::BuildOptions>().nopriming) {
        Spinner priming("Priming model...", run.group<options::ReportOptions>().verbosity < 1);
        Meter::primeModel(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                          stopat_target(run.group<options::BuildOptions>()),
                          favoured_class(run.group<options::BuildOptions>()),
                          run.group<options::BuildOptions>().balance);
        check_job(run, "Priming model");
    }
    if (rigorous(run.group<options::BuildOptions>())) {
        rigorous_build(run, [&] {
            Meter::rigorRun(std::nullopt, run.files.cleanfile, std::nullopt,
                            run.group<options::BuildOptions>().effort,
                            favoured_class(run.group<options::BuildOptions>()),
                            run.group<options::BuildOptions>().balance, false,
                            run.group<options::BuildOptions>().forcesplit);
        });
    }
    runreport::session("estimate_neural_net", estimate_neural_net);
    if (run.group<options::ReportOptions>().verbosity > 2) {
        std::cout << "Model created:" << std::endl;
        Meter::printModel();
    }
}

// The build step of each model kind (reporting/model_kinds.def), by its name.
const std::map<std::string_view, BuildStep> kBuildSteps = {
    {reporting::DT.name, build_threshold_classifier},
    {reporting::RF.name, [](DriverRun& run) { build_boosted_trees(run); }},
    {reporting::NN.name, [](DriverRun& run) { build_network(run); }},
};

}  // namespace

BuildStep build_step(std::string_view kind) {
    const auto found = kBuildSteps.find(kind);
    if (found == kBuildSteps.end()) throw core::KeyError(core::py::repr_str(kind));
    return found->second;
}

void build_model(DriverRun& run) {
    const reporting::ModelKind* kind = reporting::kind_named(run.algorithm);
    if (kind == nullptr) return;
    if (run.group<options::BuildOptions>().onnx && kind->onnx_stop)
        stop(kind->onnx_stop->status, std::string(kind->onnx_stop->text));
    build_step(kind->name)(run);
}

}  // namespace quvenor::frontend::driver
