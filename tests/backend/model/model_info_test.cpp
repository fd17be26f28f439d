/*
 * Checks the record that get_model_info() builds from a state, by comparing its Python text with
 * expected text. The expected record starts as that of a new state, and each case replaces the
 * entries its setup changes, so an unexpected change in another field fails as well. Further tests
 * have Python read a record and put a state through save and load.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "backend/model/ndarray.hpp"
#include "backend/model/oktmodel.hpp"
#include "core/pytext.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::model {
namespace {

using core::Value;

const std::string kFreshRecord =
    "{'model_cap': '', 'energy_thresholds': '', 'leaf_labels': '', 'default_label': '', "
    "'list_of_cols_to_normalize': [], 'pcatrue': False, 'whiten': '', 'start_label': '', 'n_boosters': '', "
    "'w_h': [], 'b_h': [], 'w_o': [], 'b_o': [], 'pca_mean': [], 'pca_components': [], 'explained_variance': [], "
    "'column_mappings': '', 'n_output_logits': '', 'split_vals_dict': '', 'split_feats_dict': '', "
    "'yes_children_dict': '', 'logits_dict': ''}";

// The components are Float32 on purpose: 0.1 and its like are not exact there, so the record shows
// 0.10000000149011612, while the Float64 mean and variance print as written.
void project_5_onto_2(OKTModel& s) {
    s.addPCA(PCA{NdArray(DType::Float64, {5}, std::vector<double>{0.5, 1, 1.5, 2, 2.5}),
                 NdArray(DType::Float32, {2, 5}, std::vector<double>{0.1, 0.2, 0.3, 0.4, 0.5, 1, 0, 0, 0, -1}), 2,
                 false, NdArray(DType::Float64, {2}, std::vector<double>{3, 0.25})});
}

TEST(ModelInfo, RecordHoldsTheFieldsWithArraysAsLists) {
    struct Case {
        std::string name;
        std::function<void(OKTModel&)> setup;
        std::vector<std::pair<std::string, std::string>> entries;  // key, repr of its value
    } cases[] = {
        {"a new state", [](OKTModel&) {}, {}},
        {"a projection of 5 columns onto 2 components", project_5_onto_2,
         {{"pcatrue", "True"},
          {"whiten", "False"},
          {"pca_mean", "[0.5, 1.0, 1.5, 2.0, 2.5]"},
          {"pca_components",
           "[[0.10000000149011612, 0.20000000298023224, 0.30000001192092896, 0.4000000059604645, 0.5], "
           "[1.0, 0.0, 0.0, 0.0, -1.0]]"},
          {"explained_variance", "[3.0, 0.25]"}}},
        {"integer and truth arrays become ints and bools",
         [](OKTModel& s) {
             s.pca_mean = NdArray(DType::Int64, {2}, std::vector<double>{3, -4}).to_value();
             // An empty shape holds one value, which the record gives as a bare True and not as a
             // list.
             s.explained_variance = NdArray(DType::Bool, {}, std::vector<double>{1}).to_value();
         },
         {{"pca_mean", "[3, -4]"}, {"explained_variance", "True"}}},
        {"every other field passes unchanged, arrays included",
         [](OKTModel& s) {
             s.MEC = 10.5;
             s.energy_thresholds = Value::list({0.5, std::numeric_limits<double>::infinity()});
             s.mappings = Value::list({Value::dict({{1.0, 0}, {std::nan(""), 1}})});
             // w_h is not among the array fields that become lists, so its tagged form is expected
             // in the record as it is.
             s.w_h = NdArray(DType::Float64, {1}, std::vector<double>{2}).to_value();
             s.split_vals_dict = "{0: [0.5, 1e-05]}";
             // No entry is expected for n_classes: the record has no such key, and an additional
             // one would make the texts differ.
             s.n_classes = 7;
         },
         {{"model_cap", "10.5"},
          {"energy_thresholds", "[0.5, inf]"},
          {"column_mappings", "[{1.0: 0, nan: 1}]"},
          {"w_h", "{'__ndarray__': {'dtype': 'float64', 'shape': [1], 'data': [2.0]}}"},
          {"split_vals_dict", "'{0: [0.5, 1e-05]}'"}}},
    };
    for (const auto& c : cases) {
        OKTModel s("st.okt");
        c.setup(s);
        Value expected = core::py::literal_eval(kFreshRecord);
        // Assigning to a key that is already there keeps its position, so the order of the fields
        // is compared too.
        for (const auto& [key, text] : c.entries) expected[key.c_str()] = core::py::literal_eval(text);
        // Our literal reader reads every record back to itself, nan and inf included.
        const std::string reply = core::py::repr(s.get_model_info());
        // The comparison uses text because a NaN is not equal to itself as a value.
        EXPECT_EQ(reply, core::py::repr(expected)) << c.name;
        EXPECT_EQ(core::py::repr(core::py::literal_eval(reply)), reply) << c.name;
    }
    // In the loop the expected text passes through our own literal reader; here the record is
    // compared with the constant directly.
    OKTModel s("st.okt");
    EXPECT_EQ(core::py::repr(s.get_model_info()), kFreshRecord);
    project_5_onto_2(s);
    const std::string reply = core::py::repr(s.get_model_info());
    // Python's literal_eval does not accept nan or inf, so the record it reads is one with finite
    // numbers only.
    EXPECT_EQ(testing::python("import ast,sys\nr = ast.literal_eval(sys.stdin.read())\n"
                              "print(len(r), 'n_classes' in r)\nprint(repr(r))",
                              reply),
              "22 False\n" + reply + "\n");
}

TEST(ModelInfo, ASavedAndLoadedStateGivesTheSameRecordAndKeepsItsArrays) {
    testing::TempDir dir;
    OKTModel s(dir.file("s.okt"));
    project_5_onto_2(s);
    const std::string record = core::py::repr(s.get_model_info());
    s.save();
    OKTModel loaded(dir.file("s.okt"));
    loaded.load();
    EXPECT_EQ(core::py::repr(loaded.get_model_info()), record);
    // The record shows lists, but the field itself must still be a tagged array after loading,
    // with its shape of 2 by 5.
    EXPECT_TRUE(NdArray::is_tagged(loaded.components));
    EXPECT_EQ(NdArray::from_value(loaded.components).shape(), (Shape{2, 5}));
}

}  // namespace
}  // namespace quvenor::model
