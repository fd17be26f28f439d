// The input columns a generated predictor feeds its model, and the class labels in class-id
// order: tables of runs given by the cleaner's column map (and the ranking's choice).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "frontend/driver/class_labels.hpp"
#include "frontend/driver/predictor_columns.hpp"

namespace quvenor::frontend::driver {
namespace {

using core::Value;
using Ints = std::vector<std::int64_t>;

// Checks how the cleaner's column map becomes the column lists of a generated predictor, and how a
// class map text becomes the labels of its confusion matrix. A map lists input column numbers in
// the order of the cleaned table, with the label's column last. Both functions are called directly
// with values and literal text, so no run state is needed and the rows are independent.
struct ColumnCase {
    const char* run;
    Ints column_index_map;
    std::int64_t n_input_columns;
    const char* attribute_rank;  // literal text of the ranking report, "None" without -rank
    // The selected columns are input numbers without the label; important gives the same columns
    // as positions in a row whose label is removed. For the map {0, 2, 4, 1} the label is 1, so 2
    // and 4 become 1 and 3. In a ranking, to_ignore_idxs are input numbers but forced_idxs are
    // positions in the cleaned table: with {0, 2, 3, 4, 1}, forced [3, 0] means columns 4 and 0.
    Ints selected, important, ignored;
};

TEST(DriverPredictorColumns, ListsFollowTheCleanedTableNotTheNames) {
    const ColumnCase cases[] = {
        {"headerless, 5 columns, no target, 2 ignored", {0, 1, 3, 4}, 5, "None", {0, 1, 3}, {0, 1, 3}, {2}},
        {"headerless, 5 columns, target 1, 3 ignored", {0, 2, 4, 1}, 5, "None", {0, 2, 4}, {0, 1, 3}, {3}},
        {"a,b,c,d,t, no target, b ignored", {0, 2, 3, 4}, 5, "None", {0, 2, 3}, {0, 2, 3}, {1}},
        {"a,b,c,d, target b, d ignored", {0, 2, 1}, 4, "None", {0, 2}, {0, 1}, {3}},
        {"a,b,a,t: a repeated name keeps its own column", {0, 1, 2, 3}, 4, "None", {0, 1, 2}, {0, 1, 2}, {}},
        {"headerless, ignore entry 03 dropped column 3", {0, 1, 2, 4}, 5, "None", {0, 1, 2}, {0, 1, 2}, {3}},
        {"a,b,t,c, target t, b ignored", {0, 3, 2}, 4, "None", {0, 3}, {0, 2}, {1}},
        {"headerless, target 2, nothing ignored", {0, 1, 3, 4, 2}, 5, "None", {0, 1, 3, 4}, {0, 1, 2, 3}, {}},
        {"-rank dropped input column 1", {0, 1, 2, 3, 4}, 5,
         "{'to_select_idxs': [2], 'to_ignore_idxs': [1], 'noncontributing_idxs': [0, 3], 'forced_idxs': []}",
         {0, 2, 3}, {0, 2, 3}, {1}},
        {"-rank with forced columns: they come last, in their order", {0, 2, 3, 4, 1}, 5,
         "{'to_select_idxs': [3], 'to_ignore_idxs': [2], 'noncontributing_idxs': [], 'forced_idxs': [3, 0]}",
         {3, 4, 0}, {2, 3, 0}, {2}},
    };
    for (const ColumnCase& c : cases) {
        SCOPED_TRACE(c.run);
        const PredictorColumns columns =
            predictor_columns(c.column_index_map, c.n_input_columns, core::py::literal_eval(c.attribute_rank));
        EXPECT_EQ(columns.selected, c.selected);
        EXPECT_EQ(columns.important, c.important);
        EXPECT_EQ(columns.ignored, c.ignored);
    }
}

TEST(DriverPredictorColumns, AForcedColumnOutsideTheCleanedTableIsRefused) {
    // The map below has attributes at positions 0 to 2; position 3 holds the label, so it cannot
    // be forced.
    const Value ranking = core::py::literal_eval("{'to_ignore_idxs': [], 'forced_idxs': [3]}");
    EXPECT_THROW(predictor_columns({0, 1, 2, 3}, 4, ranking), core::IndexError);
}

TEST(DriverPredictorLabels, LabelsComeInClassIdOrder) {
    // Labels are sorted by their id, and equal ids keep the order of the text, as "late" before
    // "tie". An empty map yields the ids themselves as texts, while a label that is a number stays
    // a number.
    struct Case {
        const char* classmap;
        std::int64_t n_classes;
        const char* labels;
    } cases[] = {
        {"{'no': 1, 'yes': 0}", 2, "['yes', 'no']"},
        {"{}", 3, "['0', '1', '2']"},
        {"{'b': 0, 'a': 1, 'c': 2}", 3, "['b', 'a', 'c']"},
        {"{'only': 0}", 1, "['only']"},
        {"{\"it's\": 1, \"x\": 0}", 2, "['x', \"it's\"]"},
        {"{7: 1, 'seven': 0}", 2, "['seven', 7]"},
        {"{'late': 1, 'first': 0, 'tie': 1}", 3, "['first', 'late', 'tie']"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.classmap);
        EXPECT_EQ(core::py::repr(confusion_matrix_labels(c.classmap, c.n_classes)), c.labels);
    }
}

TEST(DriverPredictorLabels, AMappingTextIsOnlyRead) {
    // A list, a call and an unclosed dict are all refused, and the call is not carried out.
    for (const char* classmap : {"['a', 'b']", "{'a': __import__('os')}", "{'a': 0"}) {
        SCOPED_TRACE(classmap);
        EXPECT_THROW(confusion_matrix_labels(classmap, 2), core::Error);
    }
    // This text parses, but its ids are a text and a number.
    EXPECT_THROW(confusion_matrix_labels("{'a': 'zero', 'b': 1}", 2), core::TypeError);
}

}  // namespace
}  // namespace quvenor::frontend::driver
