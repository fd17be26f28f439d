/*
 * Ranks the attributes of a cleaned table, prints the ranking as one report line, writes a table
 * reduced to the chosen columns and records the ranking in the model state. The command frame
 * hands the parsed options to attribute_select, which keeps the table in memory through search,
 * risk, report and writing. Two numberings run through it: the search and the report use column
 * indices of the input table, while the stored ranking uses positions in the written one. The
 * input is read before the output is saved, since both may be the same file.
 */
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "backend/capacity/engine.hpp"
#include "backend/capacity/labels.hpp"
#include "backend/model/command_frame.hpp"
#include "backend/model/oktmodel.hpp"
#include "backend/selection/command_tables.hpp"
#include "backend/selection/commands.hpp"
#include "backend/selection/overfit_risk.hpp"
#include "backend/selection/rank_report.hpp"
#include "backend/selection/search.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/parallel.hpp"
#include "core/pytext.hpp"

QUVENOR_COMMAND_NAMES(ATTRIBUTE_SELECT)

namespace quvenor::selection {

namespace {

using core::args::Action;
using core::args::Type;

// Built on the first call and shared by later ones. The lambda derives the files the command
// writes from the parsed options: the reduced table and the model state beside the input.
const model::CommandFrame& frame() {
    static const model::CommandFrame f{
        .spec = {.prog = core::commands::names::ATTRIBUTE_SELECT,
                 .description = "Measure a system of data with its trained model",
                 .arguments = {{.flags = {"CLEANDATA"}, .help = "Location of data, ex. /tmp/bank_clean.csv"},
                               {.flags = {"ATTRIB_SELECTED_DATA"},
                                .help = "Output file. If just a ranking is desired pass this argument \"rank\""},
                               {.flags = {"-json"}, .action = Action::StoreTrue, .help = "report measurements as json"},
                               {.flags = {"-accuracy_aware"}, .action = Action::StoreTrue,
                                .help = "Allow ostrlele to control Risk vs Accuracy Tradeoff"},
                               {.flags = {"-k"}, .default_value = core::Value(0), .type = Type::Int,
                                .help = "limit the max number of attributes chosen"},
                               {.flags = {"-optimize_test_accuracy"}, .action = Action::StoreFalse},
                               {.flags = {"-O"}, .default_value = core::Value(-1), .type = Type::Int,
                                .help = "Favor a desired class"},
                               {.flags = {"-just_rank"}, .action = Action::StoreTrue},
                               {.flags = {"-keep"}, .default_value = core::Value("")}}},
        .input = "CLEANDATA",
        .quiet = true,
        .outputs =
            [](const core::Value& options) {
                return std::vector<std::string>{options["ATTRIB_SELECTED_DATA"].as_str(),
                                                model::state_path_beside(options["CLEANDATA"].as_str())};
            },
    };
    return f;
}

// OSTRELLE_THREADS when it holds a positive integer, else one per processor.
unsigned search_workers() {
    const char* text = std::getenv("OSTRELLE_THREADS");
    std::int64_t n = 0;
    // The cap keeps the value within range of the cast: 5000 gives 1024 workers, while 0, a
    // negative number or text that is no integer falls through to the processor count.
    if (text != nullptr && core::py::try_parse_int(text, n) && n > 0) return static_cast<unsigned>(std::min<std::int64_t>(n, 1024));
    return core::processors();
}

// Splits the text at its commas: "3,7" gives {3, 7} and an empty text gives no indices. The order
// and any repeats are kept, and an empty piece, as after a final comma, still goes to parse_int.
std::vector<std::int64_t> forced_indices(const std::string& keep) {
    std::vector<std::int64_t> out;
    if (keep.empty()) return out;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = keep.find(',', start);
        out.push_back(core::py::parse_int(keep.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) return out;
        start = comma + 1;
    }
}

std::string int_list_text(const std::vector<std::int64_t>& items) {
    return core::py::str(core::Value(core::List(items.begin(), items.end())));
}

// The table of the `columns` and the label, rows in order.
core::csv::Table columns_of(const core::csv::Table& table, const std::vector<std::int64_t>& columns) {
    // Values are appended row by row in the order of `columns`, with the label last. From a table
    // of four columns, {2, 0} gives columns 2, 0 and 3.
    core::csv::Table out;
    out.rows = table.rows;
    out.cols = columns.size() + 1;
    out.data.reserve(out.rows * out.cols);
    for (std::size_t r = 0; r < table.rows; ++r) {
        for (std::int64_t c : columns) out.data.push_back(table.at(r, static_cast<std::size_t>(c)));
        out.data.push_back(table.at(r, table.cols - 1));
    }
    return out;
}

// The first position of the value; a value that is absent gives the size of the list, not an
// error.
std::int64_t position_in(const std::vector<std::int64_t>& list, std::int64_t value) {
    return std::find(list.begin(), list.end(), value) - list.begin();
}

void attribute_select(const core::Value& options, core::commands::JobIO& io) {
    auto& log = core::log::root();
    log_banner("Starting Attribute Ranking.", true);
    const std::string cleandata = options["CLEANDATA"].as_str();
    // The model state beside the input table, loaded when there is one.
    model::OKTModel state(model::state_path_beside(cleandata));
    // Without a file the state stays as constructed, and the save at the end writes it for the
    // first time.
    if (std::filesystem::exists(state.filename.as_str())) state.load();

    // The table with its labels cleaned, and the forced attributes of -keep.
    core::csv::Table table = read_cleaned_table(cleandata);
    // Has to precede the class count, the search and the writing, which all take their labels from
    // this table.
    capacity::clean_labels(table);
    const std::vector<std::int64_t> keep = forced_indices(options["keep"].as_str());
    log.info("IDXS to keep: " + int_list_text(keep));

    // Accuracy mode unless the table is very wide; each attribute is named by its index.
    const auto R = static_cast<double>(table.rows);
    const auto C = static_cast<double>(table.cols);
    // Both limits must be passed to leave accuracy mode, and C includes the label column. With
    // 40000 columns, 10000 rows (ratio 4) leave it, but 25000 rows (ratio 1.6) do not.
    const bool optimize_test_accuracy = !(C / R > 2.0 && C > 30000.0);
    const auto num_attr = static_cast<std::int64_t>(table.cols) - 1;
    std::vector<std::int64_t> column_names(static_cast<std::size_t>(num_attr));
    // Each name equals its index, so the lookups through column_names in the report below return
    // the index unchanged.
    for (std::int64_t i = 0; i < num_attr; ++i) column_names[static_cast<std::size_t>(i)] = i;
    const int n_classes = count_classes(table);

    // The search, then the capacity and overfit risk of its selection with the forced attributes.
    const RankResult rank = Attribute_rank(table, n_classes, options["k"].as_int(), column_names,
                                           {.optimize_test_accuracy = optimize_test_accuracy,
                                            .optimize_class = static_cast<int>(options["O"].as_int()),
                                            .idxs_to_keep = keep,
                                            .workers = search_workers()});
    // A reference into `rank`, in the order the search returned; the copy below is extended so
    // that this list stays free of the forced columns.
    const auto& selected = rank.min_cap_col_idx_list;
    std::vector<std::int64_t> collist = selected;
    collist.insert(collist.end(), keep.begin(), keep.end());
    const capacity::CapacityResult capacity =
        capacity::multiclasscapreq_np_fast(table, n_classes, {.collist = collist});
    // Only the columns picked by the search count as selected here, although the capacity was
    // measured with the forced ones included.
    const double risk = risk_overfit(capacity, static_cast<std::int64_t>(selected.size()));

    // The columns written: selected and non-contributing ones ascending, then the forced ones.
    const std::set<std::int64_t> ranked = [&] {
        std::set<std::int64_t> s(selected.begin(), selected.end());
        s.insert(rank.increase_risk_idxs.begin(), rank.increase_risk_idxs.end());
        return s;
    }();
    // The set sorts the indices and drops repeats; the forced ones keep the order of -keep. With
    // selected {5, 2}, non-contributing {3} and forced {0}, the written order is 2, 3, 5, 0.
    std::vector<std::int64_t> chosen_ones(ranked.begin(), ranked.end());
    chosen_ones.insert(chosen_ones.end(), keep.begin(), keep.end());

    // The report line: selected, ignored and non-contributing attributes, risk and progressions.
    RankReport report{.overfit_risk = risk,
                      .risk_progression = rank.risk_progression,
                      .test_accuracy_progression = rank.accuracy_progression,
                      .forced_idxs = keep,
                      .baseline_acc = rank.baseline_acc};
    for (std::int64_t i : selected) report.to_select_idxs.push_back(column_names[static_cast<std::size_t>(i)]);
    for (std::int64_t i = 0; i < num_attr; ++i) {
        // Tested against the full written list, so forced and non-contributing attributes are not
        // reported as ignored. With seven attributes and the columns 2, 3, 5, 0 written, the
        // ignored ones are 1, 4 and 6.
        if (std::find(chosen_ones.begin(), chosen_ones.end(), i) == chosen_ones.end()) report.to_ignore_idxs.push_back(i);
    }
    for (std::int64_t i : rank.increase_risk_idxs) {
        report.noncontributing_idxs.push_back(column_names[static_cast<std::size_t>(i)]);
    }
    // Flushed at once, so the report is out before the table and the state are written.
    io.out << rank_report_line(report) << '\n' << std::flush;

    // The selected table, then each selected attribute's column in it as the attribute ranking.
    core::csv::save_table(options["ATTRIB_SELECTED_DATA"].as_str(), columns_of(table, chosen_ones));
    core::List attribute_rank;
    // Keeps the order of the search but stores positions in the written table: selected {5, 2} in
    // the columns 2, 3, 5, 0 becomes {2, 0}. Storing the original indices would point at the wrong
    // columns of the reduced table.
    for (std::int64_t i : selected) attribute_rank.emplace_back(position_in(chosen_ones, i));
    state.attribute_rank = core::Value(std::move(attribute_rank));
    // Comes last, so a failure while writing the table leaves the stored ranking untouched.
    state.save();
    log_banner("Ending Attribute Ranking.", false);
}

}  // namespace

int run_attribute_select(const std::vector<std::string>& args, core::commands::JobIO& io) {
    return model::run_in_frame(frame(), args, io, [&](const core::Value& options) { attribute_select(options, io); });
}

}  // namespace quvenor::selection
