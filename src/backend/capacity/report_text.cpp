/*
 * Writes the data meter's report as plain text lines, either from a measured progression or, for a
 * table of one class, from its dimensions alone. humanoutput takes the shared figures from
 * report_figures, adds a few that only the text needs, and then prints section by section. Each
 * output line goes through line(), which sets the blanks and the line end, while numbers become
 * text through two_decimals or text(). The order of the calls is the layout of the report.
 */
#include "backend/capacity/report_text.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <string_view>

#include "backend/capacity/report_figures.hpp"
#include "core/pytext.hpp"

namespace quvenor::capacity {

namespace {

using core::Value;

// A value rounded to n decimals as numpy rounds: x * 10^n to the nearest whole number (ties to
// even), divided by 10^n again.
double rounded(double x, int n) {
    // For x = 0.125 and n = 2 the scaled value 12.5 is a tie and goes to the even 12, giving 0.12.
    // nearbyint follows the current rounding mode, so this relies on the default one.
    const double scale = std::pow(10.0, n);
    return std::nearbyint(x * scale) / scale;
}

std::string two_decimals(const Value& v) { return core::py::format(v, ".2f"); }

// Items joined by one blank, as print(a, b, c) writes them.
void line(std::ostream& out, std::initializer_list<std::string_view> items = {}) {
    // Blanks go between items only, so a unit such as "%" has to be concatenated to its number,
    // while "bits" can be an item of its own. With no items just the line end is written, which
    // makes the empty lines between sections.
    bool first = true;
    for (std::string_view item : items) {
        if (!first) out << ' ';
        out << item;
        first = false;
    }
    out << '\n';
}

std::string text(const Value& v) { return core::py::str(v); }

}  // namespace

void humanoutput(const std::vector<ProgressionEntry>& results, std::ostream& out) {
    // Runs before the first write, so a progression it rejects leaves `out` untouched.
    const ReportFigures f = report_figures(results);
    const CapacityResult& r = f.whole;
    const Value forest = r.at(35);
    const Value network = r.at(36);
    // More classes mean smaller shares, so each full power of ten adds a decimal: 2 classes give 2
    // + trunc(0.30) = 2 decimals, 20 classes give 2 + trunc(1.30) = 3.
    const int decimals = 2 + static_cast<int>(std::trunc(std::log(static_cast<double>(r.numclasses)) / std::log(10.0)));

    std::string balance = "Class balance:";
    // With three even classes each share is shown as 33.33%: 33.333... is scaled to 3333.33...,
    // rounded to 3333 and divided by 100.
    for (double p : r.classbalance) balance += " " + text(rounded(p * 100, decimals)) + "%";
    // The best guess is to name the largest class each time, so its share is the accuracy. The
    // empty case avoids dereferencing end().
    const double largest = r.classbalance.empty() ? 0.0 : *std::max_element(r.classbalance.begin(), r.classbalance.end());
    const std::string progression =
        f.progression ? text(Value(core::List(f.progression->begin(), f.progression->end()))) : DATASET_TOO_SMALL;
    // Ranking is advised for fewer than 10 important attributes only if the table has more than
    // 10, but for fewer than 5 at any width: 7 of 12 gives "Yes", 7 of 8 "No" and 4 of 8 "Yes".
    const bool rank = (f.attributes_used < 10 && r.numfeats > 10) || f.attributes_used < 5;

    line(out, {"Data:"});
    line(out, {"Number of instances: " + text(r.numpoints)});
    line(out, {"Number of attributes: " + text(r.numfeats)});
    line(out, {"Number of classes: " + text(r.numclasses)});
    line(out, {balance});
    line(out);
    line(out, {"Learnability:"});
    line(out, {"Best guess accuracy: " + two_decimals(rounded(largest * 100.0, 2)) + "%"});
    line(out, {"Capacity progression for an Ideal Machine Learner:", progression, "bits"});
    line(out, {"Estimate Memory Equivalent Capacity for Decision Tree:", text(r.changes), "bits"});
    line(out, {"Estimate Memory Equivalent Capacity for Random Forests:", text(r.at(23)), "bits"});
    line(out, {"Estimated Memory Equivalent Capacity for Neural Networks:", text(r.capacity), "bits"});
    line(out, {"Estimated Capacity Utilized By a Trained Neural Network:", text(r.at(30)), "bits"});
    line(out);
    line(out, {"Percent of Data that Would Be Memorized..."});
    // The risks are percentages already and are printed unscaled, unlike the accuracies below,
    // which are fractions and need the factor 100.
    line(out, {"using Decision Tree: " + two_decimals(r.risk_clustering) + "%"});
    line(out, {"using Random Forests: " + two_decimals(r.RF_risk) + "%"});
    line(out, {"using a Neural Network: " + two_decimals(r.risk_NN) + "%"});
    line(out);
    line(out, {"Expected Generalization..."});
    line(out, {"using Decision Tree: " + two_decimals(r.G_clustering), "bits/bit"});
    line(out, {"using Random Forests: " + two_decimals(r.at(24)), "bits/bit"});
    line(out, {"using a Neural Network: " + two_decimals(r.at(31)), "bits/bit"});
    line(out);
    line(out, {"Estimated Accuracy on training data:"});
    line(out, {"using Decision Tree: " + two_decimals(100.0 * r.accuracy) + "%"});
    line(out, {"using Random Forests: " + two_decimals(100.0 * forest["train_accuracy"].as_float()) + "%"});
    line(out, {"using a Neural Network: " + two_decimals(100.0 * network["train_accuracy"].as_float()) + "%"});
    line(out, {"Estimated Accuracy on heldout data:"});
    line(out, {"using Decision Tree: " + two_decimals(100.0 * f.DT_test_acc) + "%"});
    line(out, {"using Random Forests: " + two_decimals(100.0 * forest["val_accuracy"].as_float()) + "%"});
    line(out, {"using a Neural Network: " + two_decimals(100.0 * network["val_accuracy"].as_float()) + "%"});
    line(out);
    line(out, {"Recommendations:"});
    line(out, {"Recommended Model:", "RF"});
    line(out, {"Use Rank:", rank ? "Yes" : "No"});
    if (f.minority_advice) {
        line(out, {"If Maximizing TPR of Minority Class is Desired Try -O <minority_class> with -f DT -rank or -f NN"});
    }
    if (f.balance_advice) line(out, {"If Maximizing TPR of All Classes is Desired try -balance with -f NN"});
    // The shared warnings come before the imbalance note and the verdict; the density warning
    // closes the report and has its own wording here.
    for (const auto& warning : f.warnings) line(out, {warning});
    if (f.imbalanced) line(out, {IMBALANCE_NOTE});
    line(out, {f.data_sufficiency});
    if (f.dense) line(out, {"Warning: Data has high information density. Expect varying results and increase --effort."});
}

// Only the table's dimensions are read, so the caller has to make sure that there is just one
// class; the zeros, the 100% and the advice are fixed text.
void class1humanoutput(const Table& arr, std::ostream& out) {
    const auto rows = static_cast<std::int64_t>(arr.rows);
    const auto cols = static_cast<std::int64_t>(arr.cols);
    // `cols` includes the label column: 150 rows of 5 columns give 30.00 bits/bit, 4 attributes
    // and a neural network capacity of 5.
    const std::string generalization = two_decimals(static_cast<double>(rows) / static_cast<double>(cols));
    line(out, {"Data:"});
    line(out, {"Number of instances:", text(rows)});
    line(out, {"Number of attributes: ", text(cols - 1)});
    line(out, {"Number of classes:", "1"});
    line(out, {"Class balance: 100%"});
    line(out);
    line(out, {"Learnability:"});
    line(out, {"Best guess accuracy: " + two_decimals(100.0) + "%"});
    line(out, {"Capacity progression (# of decision points):", "[0, 0, 0, 0, 0, 0, 0, 0, 0, 0]"});
    line(out, {"Decision Tree:", "0", "parameters"});
    line(out, {"Estimated Memory Equivalent Capacity for Neural Networks:", text(cols), "parameters"});
    line(out);
    line(out, {"Risk that model needs to overfit for 100% accuracy..."});
    line(out, {"using Decision Tree: " + two_decimals(0) + "%"});
    line(out, {"using Neural Networks: " + two_decimals(0) + "%"});
    line(out);
    line(out, {"Expected Generalization..."});
    line(out, {"using Decision Tree: " + generalization, "bits/bit"});
    line(out, {"using a Neural Network: " + generalization, "bits/bit"});
    line(out);
    line(out, {"Recommendations:"});
    line(out, {"Warning: Machine Learning not recommended."});
}

}  // namespace quvenor::capacity
