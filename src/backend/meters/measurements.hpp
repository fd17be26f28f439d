// The system meter's measurements: from the predictor's report of the whole table (and of the
// training part after a split) to the generalization ratio, noise resilience, memorization,
// attribute ranking and best-guess verdict added to the report.
#pragma once

#include <cstdint>

#include "backend/model/oktmodel.hpp"
#include "core/value.hpp"

namespace quvenor::meters {

// What the measurements start from besides the report itself.
struct MeasurementInputs {
    const core::Value* train_report = nullptr;  // the training run's report; null without a split
    std::int64_t favoured_class = -1;           // -O: the class the build favoured, -1 for none
    const model::OKTModel& state;
};

// True when `-O` and the classifier kind call for the memorization members (and console lines).
bool memorization_measured(std::int64_t favoured_class, const core::Value& classifier_type);

// Adds the measurements to `report` in place and returns the generalization ratio they use,
// max(0.0001, ratio). A missing member is a KeyError; a logarithm of a ratio not above zero a
// ValueError "math domain error"; a zero divisor a ZeroDivisionError, as Python reports them.
double add_measurements(core::Value& report, const MeasurementInputs& inputs);

}  // namespace quvenor::meters
