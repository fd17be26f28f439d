// The context the predictor template is rendered from.
#pragma once

#include "core/value.hpp"
#include "frontend/driver/predictor_columns.hpp"
#include "frontend/driver/run_state.hpp"

namespace quvenor::frontend::driver {

// The 38 keys in the template's order, from the run, the model information `model_info` (a
// mapping; a missing key is a KeyError) and the run's column lists. Texts are program source
// as they stand: model_type and target are text literals ("'RF'", "''" for no target).
core::Value predictor_context(const DriverRun& run, const core::Value& model_info, const PredictorColumns& columns);

}  // namespace quvenor::frontend::driver
