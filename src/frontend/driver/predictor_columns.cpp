/*
 * Turns the cleaner's column map into the three column lists of the predictor. The last entry of
 * the map is the target and the rest are attributes; the ranking, when there is one, drops some
 * and moves the forced ones to the end. The overload taking a run gathers the inputs, and the
 * other works from its arguments alone.
 */
#include "frontend/driver/predictor_columns.hpp"

#include <algorithm>

#include "core/errors.hpp"
#include "frontend/args_table.hpp"
#include "runreport/session.hpp"

namespace quvenor::frontend::driver {

namespace {

bool holds(const std::vector<std::int64_t>& list, std::int64_t x) {
    return std::find(list.begin(), list.end(), x) != list.end();
}

std::vector<std::int64_t> integers(const core::Value& list) {
    std::vector<std::int64_t> out;
    for (const core::Value& item : list.as_list()) out.push_back(item.as_int());
    return out;
}

}  // namespace

// With the map {0, 2, 5, 3}, six input columns and no ranking, the target is 3 and selected is 0,
// 2, 5. Important is 0, 2, 4, since column 5 moves down by one without the target, and ignored is
// 1, 4.
PredictorColumns predictor_columns(const std::vector<std::int64_t>& column_index_map,
                                   std::int64_t n_input_columns, const core::Value& attribute_rank) {
    if (column_index_map.empty()) throw core::ValueError("the cleaned table has no target column");
    const std::int64_t target = column_index_map.back();
    const std::vector<std::int64_t> attributes(column_index_map.begin(), column_index_map.end() - 1);

    // The attributes the predictor uses: all but those the ranking dropped; forced ones last.
    PredictorColumns columns;
    if (attribute_rank.is_none()) {
        columns.selected = attributes;
    } else {
        const std::vector<std::int64_t> dropped = integers(attribute_rank["to_ignore_idxs"]);
        std::vector<std::int64_t> forced;
        for (std::int64_t position : integers(attribute_rank["forced_idxs"])) {
            // The position equal to attributes.size() is the target's, so this bound also keeps
            // the target from being forced.
            if (position < 0 || position >= static_cast<std::int64_t>(attributes.size()))
                throw core::IndexError("forced column " + std::to_string(position) + " is not in the cleaned table");
            forced.push_back(attributes[static_cast<std::size_t>(position)]);
        }
        // Forced columns are skipped here because they are appended below; one that is also
        // dropped is still selected.
        for (std::int64_t column : attributes)
            if (!holds(dropped, column) && !holds(forced, column)) columns.selected.push_back(column);
        columns.selected.insert(columns.selected.end(), forced.begin(), forced.end());
    }
    // Their positions once the target is taken out of the row, and the input columns left out.
    for (std::int64_t column : columns.selected) columns.important.push_back(column > target ? column - 1 : column);
    for (std::int64_t column = 0; column < n_input_columns; ++column)
        if (column != target && !holds(columns.selected, column)) columns.ignored.push_back(column);
    return columns;
}

// With ranking on, rank_attributes must have run first, as it records the report read here.
PredictorColumns predictor_columns(const DriverRun& run) {
    const core::Value ranking = run.group<options::TableOptions>().attributerank >= 0
                                    ? runreport::get_session_value("attributerank")
                                    : core::Value();
    return predictor_columns(run.column_index_map, static_cast<std::int64_t>(run.csv_header.size()), ranking);
}

}  // namespace quvenor::frontend::driver
