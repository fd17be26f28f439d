/*
 * Writes a record of measurements as an aligned text report. print_console_report sets the order
 * of the lines and chooses among them by the number of classes, by whether the data was split and
 * by the kind of model. It hands the two-class block to helpers that share its line writer, while
 * the matrix is first built as a list of strings and then printed. Most figures are read from the
 * record by key, and only a few, such as improvement and efficiency, are worked out here.
 */
#include "backend/meters/console_report.hpp"

#include <algorithm>
#include <cmath>

#include "backend/meters/division.hpp"
#include "backend/meters/measurements.hpp"
#include "core/pytext.hpp"
#include "reporting/model_kinds.hpp"

namespace quvenor::meters {

namespace {

// Width of a matrix line, its first two characters included, that a cell may fill.
constexpr std::size_t MATRIX_WIDTH = 73;

std::string fixed2(double x) { return core::py::format(x, ".2f"); }
std::string fixed0(double x) { return core::py::format(x, ".0f"); }
std::string whole(const core::Value& v) { return core::py::str(v); }

// numpy's round(v, 2): rint(v * 100) / 100.
double numpy_round2(double v) { return std::nearbyint(v * 100) / 100; }

// Keeps a reference, so the stream must outlive the object. Each line is flushed at once, so the
// lines already written are visible even if a later one throws.
class Lines {
public:
    explicit Lines(std::ostream& out) : out_(out) {}
    void operator()(const std::string& line) { out_ << line << '\n' << std::flush; }

private:
    std::ostream& out_;
};

// The title of the kind named, a decision tree's for any other value.
std::string classifier_name(const core::Value& kind) {
    const reporting::ModelKind* named = kind.is_str() ? reporting::kind_named(kind.as_str()) : nullptr;
    return std::string((named != nullptr ? *named : reporting::DT).title);
}

// The rate lines of a model of two classes, each left out when its denominator is zero.
void print_rates(const core::Value& r, Lines& line) {
    const double TP = r["true_positive_instances"].as_float();
    const double TN = r["true_negative_instances"].as_float();
    const double FP = r["false_positive_instances"].as_float();
    const double FN = r["false_negative_instances"].as_float();
    // The rates are fractions, not percentages: 40 true positives and 10 false negatives give a
    // sensitivity of 40 / 50, printed as 0.80.
    const struct {
        const char* label;
        double numerator;
        double denominator;
    } rates[] = {
        {"True Pos. Rate/Sensitivity/Recall:   ", TP, TP + FN},
        {"True Neg. Rate/Specificity:          ", TN, TN + FP},
        {"Precision:                           ", TP, TP + FP},
        {"F-1 Measure:                         ", 2 * TP, 2 * TP + FP + FN},
        {"False Negative Rate/Miss Rate:       ", FN, FN + TP},
        {"Critical Success Index:              ", TP, TP + FN + FP},
    };
    // The check is made for each rate alone. With no true or false positives, precision is left
    // out while the specificity can still be printed.
    for (const auto& rate : rates)
        if (rate.denominator != 0) line(rate.label + fixed2(rate.numerator / rate.denominator));
}

// The percentages come ready from the record; only the counts beside them share the denominator N.
// The keys read here are needed only for two classes, so the caller must check that first.
void print_two_class_behaviour(const core::Value& r, Lines& line) {
    const std::string N = whole(r["instance_count"]);
    line("System behavior");
    line("True Negatives:                      " + fixed2(r["true_negatives"].as_float()) + "% (" +
         whole(r["true_negative_instances"]) + "/" + N + ")");
    line("True Positives:                      " + fixed2(r["true_positives"].as_float()) + "% (" +
         whole(r["true_positive_instances"]) + "/" + N + ")");
    line("False Negatives:                     " + fixed2(r["false_negatives"].as_float()) + "% (" +
         whole(r["false_negative_instances"]) + "/" + N + ")");
    line("False Positives:                     " + fixed2(r["false_positives"].as_float()) + "% (" +
         whole(r["false_positive_instances"]) + "/" + N + ")");
    print_rates(r, line);
}

}  // namespace

// Each cell is a share of the whole matrix, not of its row: rows 40, 10 and 5, 45 give " [40.00%
// 10.00%]" and " [5.00% 45.00%]". All cells must therefore be summed before the first line is
// built.
std::vector<std::string> percentage_matrix_lines(const core::Value& confusion_matrix) {
    const core::List& rows = confusion_matrix.as_list();
    if (rows.empty()) return {" "};
    double total = 0;
    for (const core::Value& row : rows)
        for (const core::Value& cell : row.as_list()) total += cell.as_float();
    std::vector<std::string> lines;
    for (const core::Value& row : rows) {
        std::string line = " [";
        bool line_empty = true;
        for (const core::Value& cell : row.as_list()) {
            const std::string word = fixed2(numpy_round2(cell.as_float() / total * 100)) + "%";
            // The blank after the word is not counted. With cells such as "10.00%", ten fit on a
            // line: the tenth ends at 2 + 63 + 6 = 71, but the eleventh would end at 78. A row's
            // first cell is never moved, however long it is.
            if (!line_empty && line.size() + word.size() > MATRIX_WIDTH) {
                line.pop_back();  // the blank after the last cell of the full line
                lines.push_back(line);
                line = "  ";
            }
            line += word + " ";
            line_empty = false;
        }
        // Drops the blank after the last cell; a row without cells has none, and must keep its
        // bracket to come out as " []".
        if (!line_empty) line.pop_back();
        lines.push_back(line + "]");
    }
    return lines;
}

void print_console_report(const core::Value& r, const ConsoleInputs& in, std::ostream& out) {
    Lines line(out);
    const double B = r["accuracy"]["best_guess"].as_float();
    const double A = r["accuracy"]["model_accuracy"].as_float();
    const core::Value& kind = r["classifier_type"];
    const bool two_classes = r["classes"] == core::Value(2);

    line("Classifier Type:                    " + classifier_name(kind));
    if (two_classes)
        line("System Type:                         Binary classifier");
    else
        line("System Type:                         " + whole(r["classes"]) + "-way classifier");
    // The shares are rounded, not cut off, because 100 * 0.29 is slightly below 29 in floating
    // point. Shares of 0.8 and 0.2 print as 80:20%.
    if (in.split)
        line("Training/Validation Split:           " +
             std::to_string(core::py::round_to_int(100 * in.state.train_perc.as_float())) + ":" +
             std::to_string(core::py::round_to_int(100 * in.state.test_perc.as_float())) + "%");
    line("Best-guess accuracy:                 " + fixed2(B) + "%");
    // The training and validation keys are read only after a split, so a record without them is
    // fine otherwise.
    if (in.split) {
        line("Training accuracy:                   " + fixed2(r["train_accuracy"].as_float()) + "% (" +
             whole(r["train_number_correct"]) + "/" + whole(r["train_instance_count"]) + " correct)");
        line("Validation accuracy:                 " + fixed2(r["validation_accuracy"].as_float()) + "% (" +
             whole(r["validation_number_correct"]) + "/" + whole(r["val_instance_count"]) + " correct)");
    }
    line("Overall Model accuracy:              " + fixed2(A) + "% (" + whole(r["number_correct"]) + "/" +
         whole(r["instance_count"]) + " correct)");
    // With 90 for A and 60 for B this prints 30.00% of a possible 40.0%. The second number uses
    // the shortest decimal form, hence its single decimal.
    line("Overall Improvement over best guess: " + fixed2(A - B) + "% (of possible " +
         core::py::float_repr(core::py::round(100 - B, 2)) + "%)");
    const double C = r["model_capacity"].as_float();
    line("Model capacity (MEC):                " + fixed0(C) + " bits");
    // The test for none must come before as_float, as the state may hold no value here.
    if (two_classes && kind == core::Value(reporting::NN.name) && !in.state.capacity_utilized.is_none())
        line("Model Capacity Utilized:             " + fixed0(in.state.capacity_utilized.as_float()) + " bits");
    line("Generalization ratio:                " + fixed2(core::py::round(in.genratio, 2)) + " bits/bit");
    // Cuts to two decimals instead of rounding: a gain of 30 over a capacity of 7 gives 428.57,
    // then 428, then 4.28, where rounding would show 4.29.
    line("Model efficiency:                    " + fixed2(std::trunc(divide(100 * (A - B), C)) / 100) +
         "%/parameter");
    if (two_classes) print_two_class_behaviour(r, line);
    line("Confusion Matrix:");
    for (const std::string& text : percentage_matrix_lines(r["confusion_matrix"])) line(text);
    line("Avg. noise resilience per instance:  " + fixed2(r["resilience_to_noise"].as_float()) + "dB");
    // The memorized share and the overfitting flag are read only if memorization was measured. The
    // share is capped, so 1.3 prints as 100.00%.
    if (memorization_measured(in.favoured_class, kind)) {
        line("Percent of Data Memorized:           " +
             fixed2(std::min(100 * r["percent_data_memorized"].as_float(), 100.0)) + "%");
        if (r["overfitting"].truthy()) line("Warning: The prediction model overfits the training data.");
    }
    // The comparison is strict, so a model that just equals the best guess gets no warning.
    if (A < B) line("Warning: The prediction model is less accurate overall than the best guess.");
    if (!in.split) line("Note: Unable to split dataset. The predictor was trained and evaluated on the same data.");
}

}  // namespace quvenor::meters
