#include "backend/estimators/unit_terms.hpp"

#include "backend/estimators/probes.hpp"
#include "backend/model/command_frame.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/pytext.hpp"
#include "core/rng.hpp"

namespace quvenor::estimators {
namespace {

void log_time(bool on, const char* format, double seconds) {
    if (on) core::log::root().info(core::py::percent_format(format, core::Value(seconds)));
}

}  // namespace

UnitTerms unit_terms(autosizing::Preprocessed& prepared, std::int64_t n_classes, bool log_probes) {
    core::log::Logger& log = core::log::root();
    autosizing::Table& train = prepared.train_tensor;
    const Rows rows{static_cast<double>(train.rows), static_cast<double>(prepared.val_tensor.rows)};
    // The hidden-unit count, capped at the log of the training rows to the base of the classes.
    const std::int64_t m = cap_units(prepared.m, rows.n, n_classes);
    if (m < 0) throw core::ValueError("negative dimensions are not allowed");
    log.info("Done Loading Data\n");
    const std::size_t d = train.cols - 1;

    core::rng::seed(0);
    // Hidden units: a forward pass and an update over the attributes, and a shuffle of the rows.
    UnitTimes hidden;
    hidden.forward = forward_pass_time(d, n_classes);
    log_time(log_probes, "Hidden Forward Pass time: %.2es", hidden.forward);
    hidden.update = update_time(d);
    log_time(log_probes, "Hidden Backward Pass time: %.2es", hidden.update);
    const double shuffle = shuffle_time(train);
    log_time(log_probes, "Shuffle time: %.2es", shuffle);
    const double hidden_term = hidden_units_term(m, rows, hidden, shuffle);
    if (log_probes) log.info("Hidden Neurons Training to be completed in at most " + model::duration_text(hidden_term));

    core::rng::seed(0);
    // The output unit: a forward pass and an update over the hidden units; no second shuffle.
    UnitTimes output;
    output.forward = forward_pass_time(static_cast<std::size_t>(m), n_classes);
    log_time(log_probes, "Output Forward Pass time: %.2es", output.forward);
    output.update = update_time(static_cast<std::size_t>(m));
    log_time(log_probes, "Output Backward Pass time: %.2es", output.update);
    return {m, shuffle, with_output_unit(hidden_term, rows, output, shuffle)};
}

}  // namespace quvenor::estimators
