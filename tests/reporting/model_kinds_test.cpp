// The model kinds' rows: each is found by its name, its state code and its predictor text, each
// has its own place in the usage report's search, the codes are the model state's (a network 1, the threshold classifier 2, boosted trees 3), and only
// a network has an ONNX form.
#include "reporting/model_kinds.hpp"

#include <gtest/gtest.h>

#include <set>

#include "reporting/predictor_context.hpp"

namespace quvenor::reporting {
namespace {

TEST(ModelKinds, EachRowIsFoundByEveryKeyAndTheKeysAreDistinct) {
    std::set<std::string_view> names, texts;
    std::set<int> codes;
    std::set<std::size_t> places;
    for (const ModelKind* kind : MODEL_KINDS) {
        EXPECT_TRUE(names.insert(kind->name).second);
        EXPECT_TRUE(codes.insert(kind->code).second);
        EXPECT_TRUE(texts.insert(kind->predictor_text).second);
        // The usage report's search takes each kind at its own place.
        EXPECT_TRUE(places.insert(kind->usage_place).second) << kind->name;
        EXPECT_LT(kind->usage_place, MODEL_KINDS.size()) << kind->name;
        EXPECT_EQ(kind_named(kind->name), kind);
        EXPECT_EQ(kind_of_code(core::Value(kind->code)), kind);
        EXPECT_EQ(kind_of_predictor_text(kind->predictor_text), kind);
        // The predictor's context holds the name as a Python text literal.
        EXPECT_EQ(kind->predictor_text, text_literal(kind->name));
        EXPECT_EQ(kind->onnx_stop.has_value(), !kind->network) << kind->name;
        // The texts that name kinds by their title or plural name this one too.
        EXPECT_FALSE(kind->title.empty()) << kind->name;
        EXPECT_FALSE(kind->plural.empty()) << kind->name;
    }
    EXPECT_EQ(kind_named("QC"), nullptr);
    EXPECT_EQ(kind_named("nn"), nullptr);
    EXPECT_EQ(kind_of_code(core::Value(0)), nullptr);
    EXPECT_EQ(kind_of_code(core::Value("1")), nullptr);
    // A state written by another writer may hold the code as a float; Python's equality holds.
    EXPECT_EQ(kind_of_code(core::Value(3.0)), &RF);
}

// The texts that list the kinds, for DT, RF and NN as they read: -f's help and the
// parameter list, -f's refusal, the predictor context's refusal. A row more lengthens each.
TEST(ModelKinds, TheListsOfKindsReadAsTheirTextsDo) {
    const ModelKind* const three[] = {&DT, &RF, &NN};
    EXPECT_EQ(kind_names(three), "DT, NN, RF");
    EXPECT_EQ(kind_plurals(three), "neural nets, decision trees, and random forests");
    EXPECT_EQ(kind_predictor_texts(three), "'DT', 'RF' or 'NN'");
    for (const ModelKind* kind : MODEL_KINDS) {
        EXPECT_NE(kind_plurals().find(kind->plural), std::string::npos) << kind->name;
        EXPECT_NE(kind_predictor_texts().find(kind->predictor_text), std::string::npos) << kind->name;
    }
}

TEST(ModelKinds, CodesAreTheModelStatesCodes) {
    EXPECT_EQ(NN.code, 1);
    EXPECT_EQ(DT.code, 2);
    EXPECT_EQ(RF.code, 3);
}

}  // namespace
}  // namespace quvenor::reporting
