// The attribute ranking step: the backend ranks the cleaned table's attributes, the columns the
// ranking leaves out join the ignored ones, and the ranking is recorded in input column numbers.
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "client/meter.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "core/value.hpp"
#include "frontend/args_build.hpp"
#include "frontend/args_report.hpp"
#include "frontend/args_table.hpp"
#include "frontend/driver/job_check.hpp"
#include "frontend/driver/json_wanted.hpp"
#include "frontend/driver/option_lists.hpp"
#include "frontend/driver/steps.hpp"
#include "frontend/spinner.hpp"
#include "reporting/reporting.hpp"
#include "runreport/messages.hpp"
#include "runreport/session.hpp"

namespace quvenor::frontend::driver {

namespace {

constexpr double OVERFIT_WARNING_RISK = 0.9;

constexpr const char* OVERFIT_WARNING =
    "WARNING: We detected a higher than usual risk of spurious features\n"
    "    and attribute ranking may be compromised. We reccomend assessing\n"
    "    the predictors's validation accuracy, and if quvenor did not split\n"
    "    the data, using -split. Otherwise try building a model without\n"
    "    -rank and/or adding more rows to the data.";

// The input column number of position `position` of the cleaned table.
std::int64_t input_column(const DriverRun& run, std::int64_t position) {
    if (position < 0 || static_cast<std::size_t>(position) >= run.column_index_map.size()) {
        throw core::IndexError("list index out of range");
    }
    return run.column_index_map[static_cast<std::size_t>(position)];
}

std::int64_t position_of(const core::Value& entry) {
    if (!entry.is_int() && !entry.is_bool()) {
        throw core::TypeError(std::string("list indices must be integers or slices, not ") + entry.type_name());
    }
    return entry.as_int();
}

// The ranking's ignored columns: names as they come, or in a headerless run the input column
// numbers of the cleaned table's positions, as texts.
std::vector<std::string> ranking_ignored_columns(const DriverRun& run, const std::string& rankigncol) {
    std::vector<std::string> pieces = option_list(rankigncol);
    if (run.group<options::TableOptions>().headerless) {
        for (std::string& piece : pieces) piece = std::to_string(input_column(run, core::py::parse_int(piece)));
    }
    return pieces;
}

// Every position of the report's column lists becomes an input column number.
void remap_positions(const DriverRun& run, core::Value& attribute_rank) {
    core::Dict& report = attribute_rank.as_dict();
    for (const char* key : {"to_select_idxs", "to_ignore_idxs", "noncontributing_idxs"}) {
        core::List columns;
        for (const core::Value& entry : report.at(core::Value(key)).as_list()) {
            columns.emplace_back(input_column(run, position_of(entry)));
        }
        report.set(core::Value(key), core::Value(std::move(columns)));
    }
    core::List progression;
    for (core::Value pair : report.at(core::Value("test_accuracy_progression")).as_list()) {
        pair[0] = core::Value(input_column(run, position_of(pair[0])));
        progression.push_back(std::move(pair));
    }
    report.set(core::Value("test_accuracy_progression"), core::Value(std::move(progression)));
}

double overfit_risk(const core::Value& attribute_rank) {
    const core::Value& risk = attribute_rank.as_dict().at(core::Value("overfit_risk"));
    if (risk.is_str()) return core::py::parse_float(risk.as_str());
    if (!risk.is_number()) {
        throw core::TypeError(std::string("float() argument must be a string or a real number, not '") +
                              risk.type_name() + "'");
    }
    return risk.as_float();
}

}  // namespace

void rank_attributes(DriverRun& run) {
    if (run.group<options::TableOptions>().attributerank < 0) return;
    core::Value attribute_rank;
    {
        Spinner spinner("Ranking attributes...", run.group<options::ReportOptions>().verbosity < 2);
        std::pair<std::string, std::string> ranked;
        try {
            ranked = client::Meter::attributerank(
                run.processed_header, run.files.cleanfile,
                json_wanted(run.group<options::ReportOptions>()),
                run.group<options::BuildOptions>().measureonly,
                run.group<options::TableOptions>().attributerank,
                run.group<options::BuildOptions>().optimize.as_int(),
                std::vector<long>(run.col_idxs_to_keep.begin(), run.col_idxs_to_keep.end()));
        } catch (const std::exception&) {
            // The facade reads the ranker's answer at once: a failed job ends the run with its cause.
            check_job(run, "Ranking attributes");
            throw;
        }
        const auto& [attrib_out, rankigncol] = ranked;
        // The columns the ranking leaves out join the ignored ones.
        if (!rankigncol.empty()) {
            for (std::string& column : ranking_ignored_columns(run, rankigncol)) run.igncol.push_back(std::move(column));
        }
        // The facade has already read the answer as JSON; anything but a report here is a backend fault.
        if (attrib_out.empty() || attrib_out.front() != '{') {
            throw core::ValueError("attribute ranking answered no report: " + attrib_out);
        }
        attribute_rank = core::json::parse(attrib_out);
        // The ranking recorded in input column numbers, and the ignored columns beside it.
        remap_positions(run, attribute_rank);
        runreport::session("attributerank", attribute_rank);
        core::List ignorecolumns(run.igncol.begin(), run.igncol.end());
        runreport::session("ignorecolumns", core::Value(std::move(ignorecolumns)));
    }
    // A high risk of spurious features counts as one of the driver's warnings.
    if (overfit_risk(attribute_rank) >= OVERFIT_WARNING_RISK) {
        ++run.warnings;
        runreport::warning(OVERFIT_WARNING);
    }
    reporting::Reporting().print_attribute_rank();
}

}  // namespace quvenor::frontend::driver
