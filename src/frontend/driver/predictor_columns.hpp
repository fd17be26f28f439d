// Which input columns the generated predictor hands to its model, and in which order: worked out
// from the cleaner's column map (and the attribute ranking's choice), never by comparing names.
#pragma once

#include <cstdint>
#include <vector>

#include "core/value.hpp"
#include "frontend/driver/run_state.hpp"

namespace quvenor::frontend::driver {

struct PredictorColumns {
    // The input column of each attribute of the training table, in the training table's order.
    std::vector<std::int64_t> selected;
    // The same columns counted in an input row without its target column.
    std::vector<std::int64_t> important;
    // The input columns, ascending, that are neither the target nor selected.
    std::vector<std::int64_t> ignored;
};

// `column_index_map`: the input column of each column of the cleaned table, the target last.
// `attribute_rank`: None without attribute ranking; else the ranking report as the run report
// holds it, whose `to_ignore_idxs` are input columns and whose `forced_idxs` are positions in the
// cleaned table. The ranked training table holds the kept columns in input order, then the
// forced ones in their given order. A forced position outside the cleaned table is an IndexError.
PredictorColumns predictor_columns(const std::vector<std::int64_t>& column_index_map,
                                   std::int64_t n_input_columns, const core::Value& attribute_rank);

// The same for this run: its column map and input width, and with -rank the ranking report of
// the run report's session.
PredictorColumns predictor_columns(const DriverRun& run);

}  // namespace quvenor::frontend::driver
