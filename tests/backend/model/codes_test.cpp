#include "backend/model/column_norm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "backend/model/oktmodel.hpp"
#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "root_log.hpp"

namespace quvenor::model {
namespace {

using core::Value;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string codes_text(const std::vector<double>& codes) {
    core::List items(codes.begin(), codes.end());
    return core::py::repr(Value(std::move(items)));
}

TEST(ModelCodes, ColumnNormCodesAndExtendsTheMapping) {
    struct Case {
        std::vector<double> values;
        Value mapping;
        std::string codes;
        std::string mapping_after;
    } cases[] = {
        {{5, 7, 5, 9}, Value::dict({{5, 0}, {7, 1}}), "[0.0, 1.0, 0.0, 2.0]", "{5: 0, 7: 1, 9.0: 2}"},
        {{3, 4, 3}, Value::dict({{1, 0}}), "[1.0, 2.0, 1.0]", "{1: 0, 3.0: 1, 4.0: 2}"},
        // Codes follow the largest code, not the number of entries.
        {{2}, Value::dict({{0, 0}, {1, 5}}), "[6.0]", "{0: 0, 1: 5, 2.0: 6}"},
        // Keys match by value: 3 and 3.0, 0 and -0.0, True and 1.
        {{3.0, -0.0, 1.0}, Value::dict({{3, 7}, {0, 4}, {true, 2}}), "[7.0, 4.0, 2.0]", "{3: 7, 0: 4, True: 2}"},
        // A NaN never matches, so each one is new.
        {{kNaN, kNaN}, Value::dict({{0, 0}}), "[1.0, 2.0]", "{0: 0, nan: 1, nan: 2}"},
        // int() truncates a float code toward zero.
        {{2, 3}, Value::dict({{1, 5.5}}), "[6.0, 7.0]", "{1: 5.5, 2.0: 6, 3.0: 7}"},
        {{2}, Value::dict({{1, -5.5}}), "[-4.0]", "{1: -5.5, 2.0: -4}"},
        // A two-dimensional column arrives row by row; nothing new, nothing to compute.
        {{1, 2, 2, 1}, Value::dict({{1, 0}, {2, 1}}), "[0.0, 1.0, 1.0, 0.0]", "{1: 0, 2: 1}"},
        {{}, Value::dict(), "[]", "{}"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(codes_text(column_norm(c.values, c.mapping)), c.codes) << c.mapping_after;
        EXPECT_EQ(core::py::repr(c.mapping), c.mapping_after);
    }
}

TEST(ModelCodes, ColumnNormFailsWithoutALargestIntegerCode) {
    struct Case {
        Value mapping;
        std::string kind;
        std::string message;
    } cases[] = {
        {Value::dict(), "ValueError", "max() arg is an empty sequence"},
        {Value::dict({{1, kNaN}}), "ValueError", "cannot convert float NaN to integer"},
        {Value::dict({{1, std::numeric_limits<double>::infinity()}}), "OverflowError",
         "cannot convert float infinity to integer"},
    };
    for (auto& c : cases) {
        const std::vector<double> values = {2};
        try {
            column_norm(values, c.mapping);
            ADD_FAILURE() << c.message;
        } catch (const core::Error& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(ModelCodes, AttributeCodesKeepTheOrderOfTheMappedValues) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<double> values;
        Value mapping;
        std::string codes;
    } cases[] = {
        // Below the smallest, at, between and above the mapped values.
        {{4, 5, 6, 7, 8, 9, 10}, Value::dict({{5, 0}, {7, 1}, {9, 2}}), "[0.0, 0.0, 0.0, 1.0, 1.0, 2.0, 2.0]"},
        // The order of the keys counts, not the order of the entries.
        {{8, 10, 4}, Value::dict({{9, 2}, {5, 0}, {7, 1}}), "[1.0, 2.0, 0.0]"},
        // Keys match by value: 3 and 3.0, 0 and -0.0, True and 1.
        {{3.0, -0.0, 1.0}, Value::dict({{3, 7}, {0, 4}, {true, 2}}), "[7.0, 4.0, 2.0]"},
        // A NaN is above no key; a NaN key takes no part.
        {{kNaN, -kInf, kInf}, Value::dict({{1, 0}, {2, 1}}), "[1.0, 0.0, 1.0]"},
        {{3, -1}, Value::dict({{0, 0}, {kNaN, 5}}), "[0.0, 0.0]"},
        {{2}, Value::dict(), "[0.0]"},
        {{}, Value::dict({{1, 0}}), "[]"},
    };
    for (auto& c : cases) {
        const std::string before = core::py::repr(c.mapping);
        EXPECT_EQ(codes_text(attribute_codes(c.values, c.mapping)), c.codes) << before;
        EXPECT_EQ(core::py::repr(c.mapping), before);
    }
    const std::vector<double> one = {1};
    EXPECT_THROW(attribute_codes(one, Value::dict({{"a", 0}})), core::TypeError);
}

TEST(ModelCodes, NormalizeCodesTheRecordedColumnsInPlace) {
    const Matrix table = (Matrix(3, 5) << 1, 10, 5, 0, 7,  //
                          2, 20, 6, 0, 8,                  //
                          1, 30, 7, 0, 9)
                             .finished();
    struct Case {
        std::string name;
        Value columns;
        Value mappings;
        std::vector<double> expected;  // the table after, row-major
        std::string mappings_after;
    } cases[] = {
        {"no recorded columns", Value::list(), Value::list({Value::dict({{1, 0}})}),
         {1, 10, 5, 0, 7, 2, 20, 6, 0, 8, 1, 30, 7, 0, 9}, "[{1: 0}]"},
        {"two columns, one mapping", Value::list({0, 2}), Value::list({Value::dict({{1, 0}, {2, 1}})}),
         {0, 10, 5, 0, 7, 1, 20, 6, 0, 8, 0, 30, 7, 0, 9}, "[{1: 0, 2: 1}]"},
        // An attribute value new to its mapping takes its place among the mapped values; class
        // values (the last column) join their mapping.
        {"unseen attribute and class values", Value::list({1, -1}),
         Value::list({Value::dict({{15, 0}, {25, 1}}), Value::dict({{9, 3}})}),
         {1, 0, 5, 0, 4, 2, 0, 6, 0, 5, 1, 1, 7, 0, 3}, "[{15: 0, 25: 1}, {9: 3, 7.0: 4, 8.0: 5}]"},
    };
    for (auto& c : cases) {
        OKTModel s("st.okt");
        s.NormalizedColumns(c.columns, c.mappings);
        Matrix data = table;
        EXPECT_EQ(&s.Normalize(data), &data) << c.name;
        EXPECT_EQ(std::vector<double>(data.data(), data.data() + data.size()), c.expected) << c.name;
        EXPECT_EQ(core::py::repr(s.mappings), c.mappings_after) << c.name;
    }
}

TEST(ModelCodes, NormalizeStopsAtAColumnOutsideTheTable) {
    OKTModel s("st.okt");
    s.NormalizedColumns(Value::list({0, 7}), Value::list({Value::dict({{1, 0}, {2, 1}}), Value::dict({{0, 0}})}));
    Matrix data = Matrix::Constant(2, 5, 2.0);
    try {
        s.Normalize(data);
        ADD_FAILURE() << "no failure";
    } catch (const core::IndexError& e) {
        EXPECT_STREQ(e.what(), "index 7 is out of bounds for axis 1 with size 5");
    }
    EXPECT_EQ(data(0, 0), 1.0);  // the column before keeps its codes
    EXPECT_EQ(data(0, 1), 2.0);
}

TEST(ModelCodes, AddPCARecordsTheProjectionAndLogsBetweenItsSteps) {
    OKTModel s("st.okt");
    PCA pca{NdArray(DType::Float64, {5}, std::vector<double>{1, 2, 3, 4, 5}),
            NdArray(DType::Float64, {2, 5}, std::vector<double>{1, 0, 0, 0, 0, 0, 1, 0, 0, 0}), 2, true,
            NdArray(DType::Float64, {2}, std::vector<double>{4, 1})};
    // At the moment of the record the component count is set, the whitening flag not yet.
    std::string seen;
    auto handler = std::make_shared<core::log::Handler>(
        [&](std::string_view text) { seen += std::string(text) + core::py::repr(s.n_components) + core::py::repr(s.whiten); });
    core::log::root().add_handler(handler);
    testing::RootLog log;
    EXPECT_EQ(s.getPCA(), Value(0));
    s.addPCA(pca);
    core::log::root().remove_handler(handler);
    EXPECT_EQ(seen, "Adding PCA with 2 components to oktstate st.okt\n2''");
    EXPECT_EQ(log.text(), "INFO:root:Adding PCA with 2 components to oktstate st.okt\n");
    EXPECT_EQ(s.pcatrue, Value(true));
    EXPECT_EQ(s.whiten, Value(true));
    EXPECT_EQ(core::py::repr(s.getPCA()), core::py::repr(pca.to_value()));
    EXPECT_EQ(core::py::repr(s.components), core::py::repr(pca.components_.to_value()));
    EXPECT_EQ(core::py::repr(s.explained_variance), core::py::repr(pca.explained_variance_.to_value()));
}

}  // namespace
}  // namespace quvenor::model
