/*
 * Checks the two renderings of a capacity progression, the plain text of humanoutput and the JSON
 * document of datameter_report and jsonout, without measuring anything. whole_table builds a
 * result from hand-picked figures, and small_table or progression turns it into the six entries a
 * report takes: five subsets, then the whole table. A test then changes only the figures that
 * decide one line and looks for that line in the text, the document or both. The first test pins
 * both outputs in full; the later ones probe the limits at which verdicts, warnings, notes and
 * rounding change.
 */
#include "backend/capacity/report_json.hpp"
#include "backend/capacity/report_text.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "backend/model/ndarray.hpp"
#include "core/json.hpp"

namespace quvenor::capacity {
namespace {

using core::Value;

// A whole-table result with every measurement, its figures chosen by hand.
CapacityResult whole_table(std::vector<double> shares, std::vector<std::int64_t> counts,
                           std::vector<double> importances) {
    CapacityResult r;
    r.numfeats = static_cast<std::int64_t>(importances.size());
    r.numpoints = 0;
    // Summed while counts still holds its elements; it is moved into the result further down.
    for (auto c : counts) r.numpoints += c;
    r.classbalance = std::move(shares);
    // shares has been moved from by now, so the number of classes must be read from the member
    // that received it.
    r.numclasses = static_cast<std::int64_t>(r.classbalance.size());
    r.num_of_each_class = std::move(counts);
    r.changes = 4;
    r.risk_clustering = 12.5;
    r.capacity = 9;
    r.G_clustering = 50.0;
    r.bestguess = 60.0;
    r.G_best_NN = 20.0;
    r.risk_NN = 30.0;
    r.accuracy = 0.9;
    r.ncorrect = 80.0;
    r.expcuts = 3;
    r.RF_MEC = 7;
    // This is 100 / 7, and post_training_G_best_NN below is 100 / 12. Neither ends in decimal, so
    // the text must round them (14.29 and 8.33) while the document shows the full digits.
    r.RF_gen = 14.285714285714286;
    r.RF_risk = 41.67;
    r.post_training_capacity = 12;
    r.post_training_G_best_NN = 8.333333333333334;
    // The importances travel as a Float64 array inside the dictionary, one per attribute, so their
    // number agrees with numfeats.
    r.sk_run_dict = Value::dict(
        {{"train_accuracy", 1.0}, {"val_accuracy", 0.75},
         {"features_importance", model::NdArray(model::DType::Float64, {importances.size()}, importances).to_value()}});
    r.sk_run_dict_nn = Value::dict({{"train_accuracy", 0.96875}, {"val_accuracy", 0.5}});
    return r;
}

std::vector<ProgressionEntry> small_table(CapacityResult whole) {
    // Five 0.0 placeholders stand where the subsets would be measured. The reports answer them
    // with "Dataset too small" in place of a list of cuts and with no verdict on sufficiency.
    std::vector<ProgressionEntry> results(5, 0.0);
    results.emplace_back(std::move(whole));
    return results;
}

// Gives six copies of whole that differ in expcuts alone, since the printed capacity progression
// is the list of those values. cuts must hold at least six numbers, the last being that of the
// whole table.
std::vector<ProgressionEntry> progression(const std::vector<std::int64_t>& cuts, const CapacityResult& whole) {
    std::vector<ProgressionEntry> results;
    for (std::size_t i = 0; i < 5; ++i) {
        CapacityResult subset = whole;
        subset.expcuts = cuts[i];
        results.emplace_back(subset);
    }
    CapacityResult last = whole;
    last.expcuts = cuts[5];
    results.emplace_back(last);
    return results;
}

std::string text_of(const std::vector<ProgressionEntry>& results) {
    std::ostringstream out;
    humanoutput(results, out);
    return out.str();
}

// Nine of twelve attributes above the average importance 1/12.
const std::vector<double> NINE_OF_TWELVE = {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.05, 0.05, 0.0};

TEST(DataMeterReport, EveryConditionalLineOfASmallSkewedTable) {
    // The figures set off the conditional lines: 11 instances are fewer than the 12 attributes and
    // fewer than 100, the classes have 1, 3 and 7 rows, and the shares lie far from 1/3. The
    // shares are not the counts divided by 11, which shows that the printed class balance comes
    // from classbalance.
    CapacityResult r = whole_table({0.1, 0.3, 0.6}, {1, 3, 7}, NINE_OF_TWELVE);
    // The sum is 0.54, so the limit is about 1.94 and a generalisation of 1.0 falls well under it.
    r.G_clustering = 1.0;  // below 1.05 / (0.09 + 0.21 + 0.24)
    const auto results = small_table(r);
    // The whole text is compared, so order, blank lines and rounding all count. The neural
    // network's generalisation here is post_training_G_best_NN, 8.33. The held-out 85.50% for the
    // decision tree is not an input: the report derives it, and it equals 0.95 times the accuracy
    // of 0.9.
    EXPECT_EQ(text_of(results),
              "Data:\n"
              "Number of instances: 11\n"
              "Number of attributes: 12\n"
              "Number of classes: 3\n"
              "Class balance: 10.0% 30.0% 60.0%\n"
              "\n"
              "Learnability:\n"
              "Best guess accuracy: 60.00%\n"
              "Capacity progression for an Ideal Machine Learner: Dataset too small bits\n"
              "Estimate Memory Equivalent Capacity for Decision Tree: 4 bits\n"
              "Estimate Memory Equivalent Capacity for Random Forests: 7 bits\n"
              "Estimated Memory Equivalent Capacity for Neural Networks: 9 bits\n"
              "Estimated Capacity Utilized By a Trained Neural Network: 12 bits\n"
              "\n"
              "Percent of Data that Would Be Memorized...\n"
              "using Decision Tree: 12.50%\n"
              "using Random Forests: 41.67%\n"
              "using a Neural Network: 30.00%\n"
              "\n"
              "Expected Generalization...\n"
              "using Decision Tree: 1.00 bits/bit\n"
              "using Random Forests: 14.29 bits/bit\n"
              "using a Neural Network: 8.33 bits/bit\n"
              "\n"
              "Estimated Accuracy on training data:\n"
              "using Decision Tree: 90.00%\n"
              "using Random Forests: 100.00%\n"
              "using a Neural Network: 96.88%\n"
              "Estimated Accuracy on heldout data:\n"
              "using Decision Tree: 85.50%\n"
              "using Random Forests: 75.00%\n"
              "using a Neural Network: 50.00%\n"
              "\n"
              "Recommendations:\n"
              "Recommended Model: RF\n"
              "Use Rank: Yes\n"
              "If Maximizing TPR of Minority Class is Desired Try -O <minority_class> with -f DT -rank or -f NN\n"
              "If Maximizing TPR of All Classes is Desired try -balance with -f NN\n"
              "Warning: Attribute count greater than number of instances. Collect more data to get better results.\n"
              "Warning: Measurements restricted due to limited number of instances.\n"
              "Warning: Sparse classes with too few instances will result in overfitting.\n"
              "Note: Classes are imbalanced. Collect more data to equalize class distribution.\n"
              "Not enough data to measure sufficiency\n"
              "Warning: Data has high information density. Expect varying results and increase --effort.\n");

    model::OKTModel state("unused.okt");
    const std::string json = jsonout(results, state);
    // Compared as a string, so the order of the keys matters too. The document differs from the
    // text on purpose of this expectation: the neural network's generalisation is G_best_NN, 20.0,
    // its accuracies are absent, and the density warning has other words.
    EXPECT_EQ(json,
              R"({"instances": 11, "attributes": 12, "class_balance": [0.1, 0.3, 0.6], "learnability": )"
              R"({"capacity_utilized_by_nn": 12, "parameters_count": {"decision_tree": 4, "neural_network": 9, )"
              R"("random_forest": 7}, "expected_generalization": {"decision_tree": 1.0, "neural_network": 20.0, )"
              R"("random_forest": 14.285714285714286}, "expected_train_accuracy": {"decision_tree": 0.9, )"
              R"("random_forest": 1.0}, "expected_val_accuracy": {"decision_tree": 0.855, "random_forest": 0.75}}, )"
              R"("classes": 3, "best_guess": 60.0, "overfit_risk": {"decision_tree": 12.5, "neural_network": 30.0, )"
              R"("random_forest": 41.67}, "capacity_progression": {"value": "Dataset too small"}, "recommended": )"
              R"({"model": "RF", "rank_attributes": "True", "try_dash_O_to_improve_tpr_minority_class": "True", )"
              R"("balance_to_improve_tpr_of_all_classes": "True"}, "data_sufficiency": "Not enough data to )"
              R"(measure sufficiency", "recommendations": {"notes": ["Note: Classes are imbalanced. Collect more )"
              R"(data to equalize class distribution."], "warnings": ["Warning: Attribute count greater than )"
              R"(number of instances. Collect more data to get better results.", "Warning: Measurements )"
              R"(restricted due to limited number of instances.", "Warning: Sparse classes with too few )"
              R"(instances will result in overfitting.", "Warning: Data has high information density. Using )"
              R"(effort 5 and larger ( -e 5 ) can improve results."]}})");
    // jsonout also leaves the document in the state it is given; dumping that must give the very
    // string it returned.
    EXPECT_EQ(core::json::dumps(state.measurement_dict), json);
}

TEST(DataMeterReport, BalancedTableWithTheGreenVerdictAndTiesAtTwoDecimals) {
    // Nine importances of 0.105 and one of 0.055 add up to 1, so the average is 0.1 and nine of
    // the ten attributes lie above it.
    CapacityResult r = whole_table({0.45, 0.55}, {450, 550},
                                   {0.105, 0.105, 0.105, 0.105, 0.105, 0.105, 0.105, 0.105, 0.105, 0.055});
    // 0.125 and 0.375 are exact in binary, so they are true ties and go to the even digit: 0.12
    // and 0.38. 2.675 is stored slightly below its decimal value and therefore prints as 2.67.
    r.risk_clustering = 0.125;
    r.RF_risk = 0.375;
    r.risk_NN = 2.675;
    const auto results = progression({3, 4, 5, 6, 7, 6}, r);
    const std::string text = text_of(results);
    EXPECT_NE(text.find("\nClass balance: 45.0% 55.0%\n"), std::string::npos);
    EXPECT_NE(text.find("\nCapacity progression for an Ideal Machine Learner: [3, 4, 5, 6, 7, 6] bits\n"), std::string::npos);
    EXPECT_NE(text.find("Memorized...\nusing Decision Tree: 0.12%\nusing Random Forests: 0.38%\n"
                        "using a Neural Network: 2.67%\n"), std::string::npos);
    // Ten attributes, nine used: no ranking in the text, ranking in the document.
    EXPECT_TRUE(text.ends_with("Use Rank: No\nEnough data to generalize. [green]\n"));
    const Value doc = datameter_report(results);
    EXPECT_EQ(core::json::dumps(doc["recommended"]),
              R"({"model": "RF", "rank_attributes": "True", "try_dash_O_to_improve_tpr_minority_class": "False", )"
              R"("balance_to_improve_tpr_of_all_classes": "False"})");
    EXPECT_EQ(core::json::dumps(doc["capacity_progression"]), R"({"value": [3, 4, 5, 6, 7, 6]})");
    EXPECT_EQ(core::json::dumps(doc["recommendations"]), R"({"notes": [], "warnings": []})");
}

TEST(DataMeterReport, VerdictsWarningsAndRankThresholds) {
    struct Case {
        std::vector<std::int64_t> cuts;
        std::vector<std::int64_t> counts;
        std::size_t attributes;
        // The number of attributes given an importance above the average; the others get 0.
        std::size_t used;
        std::string verdict;
        std::vector<std::string> warnings;  // first words after "Warning: "
        std::string rank_json, rank_text;
    };
    // The rows straddle the limits. 100 instances pass and 99 give Measurements; 100 attributes
    // for 100 instances pass and 101 give Attribute; a smallest class of 30 passes and one of 29
    // gives Sparse. The last cut count equals the fifth in the yellow row, exceeds it in the red
    // one and lies below it in the green ones. With 10 attributes, 5 of them used, the document
    // recommends ranking and the text does not.
    const std::vector<Case> cases = {
        {{1, 2, 3, 4, 5, 5}, {50, 50}, 4, 4, "Maybe enough data to generalize. [yellow]", {}, "True", "Yes"},
        {{1, 2, 3, 4, 5, 6}, {50, 49}, 4, 4, "Not enough data to generalize. [red]", {"Measurements"}, "True", "Yes"},
        {{1, 1, 1, 2, 3, 2}, {30, 70}, 100, 12, "Enough data to generalize. [green]", {}, "False", "No"},
        {{1, 1, 1, 2, 3, 2}, {30, 70}, 101, 12, "Enough data to generalize. [green]", {"Attribute"}, "False", "No"},
        {{1, 1, 1, 2, 3, 2}, {29, 71}, 11, 9, "Enough data to generalize. [green]", {"Sparse"}, "True", "Yes"},
        {{1, 1, 1, 2, 3, 2}, {50, 50}, 10, 5, "Enough data to generalize. [green]", {}, "True", "No"},
    };
    for (const auto& c : cases) {
        std::vector<double> importances(c.attributes, 0.0);
        // Twice the average share 1 / attributes, so a used attribute is clearly above it: with
        // 100 attributes, 0.02 against 0.01.
        for (std::size_t i = 0; i < c.used; ++i) importances[i] = 2.0 / static_cast<double>(c.attributes);
        const double total = static_cast<double>(c.counts[0] + c.counts[1]);
        const auto results = progression(
            c.cuts, whole_table({static_cast<double>(c.counts[0]) / total, static_cast<double>(c.counts[1]) / total},
                                c.counts, importances));
        const Value doc = datameter_report(results);
        EXPECT_EQ(doc["data_sufficiency"].as_str(), c.verdict);
        std::vector<std::string> warnings;
        for (const Value& w : doc["recommendations"]["warnings"].as_list()) {
            // "Warning: " is 9 characters long, so the word starts at index 9 and ends before the
            // next blank. "Warning: Measurements restricted ..." gives "Measurements".
            warnings.push_back(w.as_str().substr(9, w.as_str().find(' ', 9) - 9));
        }
        EXPECT_EQ(warnings, c.warnings) << c.verdict;
        EXPECT_EQ(doc["recommended"]["rank_attributes"].as_str(), c.rank_json) << c.attributes;
        // The line breaks on both sides make the match cover the whole line.
        EXPECT_NE(text_of(results).find("\nUse Rank: " + c.rank_text + "\n"), std::string::npos) << c.attributes;
    }
}

TEST(DataMeterReport, DensityWarningBelowTheGuessingThresholdOnly) {
    // Two equal classes: guessing generalises 2.0, the threshold is 2.1.
    for (const auto& [g, warned] : {std::pair{2.1, false}, {2.0999999999999996, true}}) {
        // 120 instances in two classes of 60 with two attributes set off no other warning, so the
        // list's size shows the density warning alone.
        CapacityResult r = whole_table({0.5, 0.5}, {60, 60}, {0.5, 0.5});
        r.G_clustering = g;
        const auto results = progression({1, 1, 1, 1, 1, 1}, r);
        EXPECT_EQ(datameter_report(results)["recommendations"]["warnings"].size(), warned ? 1u : 0u) << g;
        EXPECT_EQ(text_of(results).find("high information density") != std::string::npos, warned) << g;
    }
}

TEST(DataMeterReport, ImbalanceNoteOutsideATolerance) {
    // The tolerance around an equal share is 0.2 divided by the number of classes: 0.05 for four
    // and 0.1 for two. So 0.31 is 0.06 away from 0.25 and is noted, while 0.59 is only 0.09 away
    // from 0.5 and is not.
    const std::vector<std::pair<std::vector<double>, bool>> cases = {
        {{0.3, 0.2, 0.25, 0.25}, false},  // 0.3 - 0.25 lies just inside 0.2 / 4
        {{0.31, 0.19, 0.25, 0.25}, true},
        {{0.25, 0.25, 0.25, 0.25}, false},
        {{0.59, 0.41}, false},
        {{0.61, 0.39}, true},
    };
    for (const auto& [shares, noted] : cases) {
        const auto results = progression({1, 1, 1, 1, 1, 1}, whole_table(shares, std::vector<std::int64_t>(shares.size(), 100), {1.0}));
        EXPECT_EQ(datameter_report(results)["recommendations"]["notes"].size(), noted ? 1u : 0u) << shares[0];
        EXPECT_EQ(text_of(results).find("\nNote: Classes are imbalanced.") != std::string::npos, noted) << shares[0];
    }
}

TEST(DataMeterReport, ClassSharesRoundToMoreDecimalsWithMoreClasses) {
    // The expected starts show two decimals of the percentage for 2 classes, three for 10 and four
    // for 1000. In the first case 16.055 goes up to 16.06 and 83.945 down to 83.94, each to the
    // even digit.
    struct Case {
        std::size_t classes;
        double first;
        std::string line_start;
    } cases[] = {
        {2, 0.16055, "Class balance: 16.06% 83.94%"},  // numpy's rounding of x * 100, not round()
        {10, 0.123456, "Class balance: 12.346% "},
        {1000, 0.0016055, "Class balance: 0.1606% "},
    };
    for (const auto& c : cases) {
        // The remainder is split evenly over the other classes so that the shares still add up to
        // 1. The division needs at least two classes.
        std::vector<double> shares(c.classes, (1.0 - c.first) / static_cast<double>(c.classes - 1));
        shares[0] = c.first;
        const auto results =
            progression({1, 1, 1, 1, 1, 1}, whole_table(shares, std::vector<std::int64_t>(c.classes, 100), {1.0}));
        const std::string text = text_of(results);
        const auto start = text.find("Class balance: ");
        // Only the start is compared, as the line goes on through all the classes. If the line
        // were missing, start would be npos and substr would throw std::out_of_range.
        EXPECT_EQ(text.substr(start, c.line_start.size()), c.line_start) << c.classes;
    }
}

}  // namespace
}  // namespace quvenor::capacity
