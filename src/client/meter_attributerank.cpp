// Meter::attributerank: the column check, the ranking request and the report built from its answer.
#include <algorithm>
#include <iostream>

#include "backend/jobs/operation_names.hpp"
#include "backend/jobs/operations.hpp"
#include "client/meter.hpp"
#include "client/meter_request.hpp"
#include "core/csv.hpp"
#include "core/errors.hpp"
#include "core/exit_status.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "runreport/session.hpp"

QUVENOR_EXIT_STATUSES(FAILED)

namespace quvenor::client {
namespace {

const std::string& name_at(const std::vector<std::string>& header, const core::Value& index) {
    const std::int64_t i = index.as_int();
    if (i < 0 || static_cast<std::size_t>(i) >= header.size()) throw core::IndexError("list index out of range");
    return header[static_cast<std::size_t>(i)];
}

std::string names(const std::vector<std::string>& header, const core::Value& indices) {
    std::string out;
    for (const core::Value& index : indices.as_list()) out += name_at(header, index) + " ";
    return out;
}

// The ignore list: positions without the non-contributing ones when only a top-n ranking was
// asked for, else the stripped names of the ignored columns.
std::vector<std::string> ignore_list(const std::vector<std::string>& header, const core::Value& rankdict,
                                     bool just_rank, long topn) {
    std::vector<std::string> out;
    const core::Value& ignored = rankdict["to_ignore_idxs"];
    const core::Value& selected = rankdict["to_select_idxs"];
    if (just_rank && topn != 0) {
        const core::List& noncontributing = rankdict["noncontributing_idxs"].as_list();
        const std::size_t count = ignored.size() + selected.size();
        for (std::size_t i = 0; i < count; ++i) {
            const core::Value position(static_cast<std::int64_t>(i));
            if (std::find(noncontributing.begin(), noncontributing.end(), position) == noncontributing.end()) {
                out.push_back(std::to_string(i));
            }
        }
    } else {
        for (const core::Value& index : ignored.as_list()) out.push_back(core::py::strip(name_at(header, index)));
    }
    return out;
}

// The risk lines; a failure leaves `report` with what it had before the failing step.
void append_risk(std::string& report, const core::Value& rankdict) {
    try {
        const double orisk = core::py::round(std::min(rankdict["overfit_risk"].as_float(), 1.0) * 100.0, 4);
        const std::string riskstr = orisk < 0.001 ? "<0.001" : core::py::float_repr(orisk);
        report += "Risk of coincidental column correlation: " + riskstr + "%\n";
        if (orisk >= 50) report += "Warning: Please add more rows to ensure results are not anecdotal.";
    } catch (const std::exception&) {
    }
}

}  // namespace

std::pair<std::string, std::string> Meter::attributerank(const std::vector<std::string>& csvheader,
                                                         const File& filename, bool returnjson, Flag just_rank_given,
                                                         Int topn_given, Int optimize_class,
                                                         const std::vector<long>& col_idxs_to_keep) {
    if (!filename) throw core::ValueError("attributerank needs the file of the cleaned table");
    // Column check: the table's first record holds one field per header name.
    std::vector<std::string> first;
    if (!core::csv::Reader::open(*filename).next(first)) throw core::StopIteration("");
    if (first.size() != csvheader.size()) {
        std::cout << "The " << first.size() << " columns present in the data passed to attribute rank does not match the "
                  << csvheader.size() << " columns that were expected." << std::endl;
        runreport::set_exit_code(core::exit_status::FAILED);
        throw core::ExitRequest{core::exit_status::FAILED};
    }
    // The table sent and ranked; the ranker answers with one JSON document, whatever returnjson says.
    const jobs::Operation& op = jobs::ops::attributeRank;
    const bool just_rank = request::defaulted(op.param("just_rank"), request::value_of(just_rank_given)).truthy();
    const long topn = request::defaulted(op.param("k"), request::value_of(topn_given)).as_int();
    const core::List keep(col_idxs_to_keep.begin(), col_idxs_to_keep.end());
    const core::Value answer = request::call(op, request::given(filename, true, just_rank, topn, optimize_class, keep));
    const std::string& rankeroutput = answer.as_str();
    const core::Value rankdict = core::json::parse(rankeroutput);
    // The ignore list, the selected and the remaining names, and the number of ignored columns.
    const std::vector<std::string> ignorecolumns = ignore_list(csvheader, rankdict, just_rank, topn);
    const core::Value& selected = rankdict["to_select_idxs"];
    const std::string chosen = names(csvheader, selected);
    const std::string rest =
        topn != 0 && rankdict.contains("noncontributing_idxs") ? names(csvheader, rankdict["noncontributing_idxs"]) : "";
    const std::size_t noncontribs = rankdict["to_ignore_idxs"].size();

    // The report: the ranker's JSON as it came, or one of four texts, the last two with risk lines.
    std::string report;
    if (returnjson) {
        report = rankeroutput;
    } else if (just_rank && topn == 0) {
        report = "Importance ranking of columns (in order of most important to least): " + chosen +
                 "\nNumber of noncontributing columns: " + std::to_string(noncontribs) + "\n";
    } else if (just_rank) {
        report = "Top " + std::to_string(selected.size()) +
                 " important columns (in order of most important to least): " + chosen +
                 "\nNumber of noncontributing columns: " +
                 std::to_string(topn - static_cast<long>(selected.size())) + "\n";
    } else {
        report = topn == 0 ? "Using only the important columns: " + chosen + "\n"
                           : "Using the top " + std::to_string(topn) + " most important column(s): " + chosen + rest + "\n";
        append_risk(report, rankdict);
    }
    std::string joined;
    for (std::size_t i = 0; i < ignorecolumns.size(); ++i) joined += (i ? "," : "") + ignorecolumns[i];
    return {report, joined};
}

}  // namespace quvenor::client
