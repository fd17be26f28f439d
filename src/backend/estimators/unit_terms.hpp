// The unit-by-unit part of a network build estimate, shared by the build-time and the rigor-time
// estimators: the cap on the hidden units, the probes of a hidden unit and of the output unit,
// and their terms.
#pragma once

#include <cstdint>

#include "backend/autosizing/preprocess.hpp"
#include "backend/estimators/estimate.hpp"

namespace quvenor::estimators {

struct UnitTerms {
    std::int64_t m;     // hidden units after the cap
    double shuffle;     // one shuffle of the preprocessed training table
    double time_estim;  // the hidden-unit term plus the output-unit term
};

// Caps `prepared.m` by int(ln n / ln c), logs "Done Loading Data\n", then, each after a reseed of
// the process-wide generator, probes a hidden unit of d inputs and the output unit of m inputs
// (the training table is left shuffled). With `log_probes` the probe times and the hidden-unit
// term go to the log.
UnitTerms unit_terms(autosizing::Preprocessed& prepared, std::int64_t n_classes, bool log_probes);

}  // namespace quvenor::estimators
