/*
 * Tests how NdArray reads its tagged JSON form. Accepted arrays are converted by our code and by
 * NumPy from the same text, and the printed lists must agree; malformed ones must raise a
 * ValueError with an exact message.
 */
#include "backend/model/ndarray.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::model {
namespace {

using core::Value;

// Only the body varies between cases; it may be something other than an object, as the [1, 2] case
// below needs.
Value tagged(const std::string& body) { return core::json::parse(R"({"__ndarray__": )" + body + "}"); }

TEST(ModelArray, DataAreConvertedToTheDtypeAsNumpyConvertsThem) {
    struct Case {
        const char* dtype;
        const char* shape;
        const char* data;  // JSON, which Python reads as well once true is True
    } cases[] = {
        {"float64", "[2, 3]", "[0.1, -0.0, 7, true, 1e308, 5e-324]"},
        {"float32", "[2, 3]", "[0.1, 1e39, -3.4028235677973366e38, 3.4028235e38, 7, true]"},
        {"int64", "[5]", "[1.9, -1.9, 7, true, 9007199254740993]"},
        {"bool", "[2, 2]", "[0, 2.5, -0.0, true]"},
        {"float64", "[]", "[2.5]"},
        {"int64", "[0, 3]", "[]"},
    };
    // The script defines `true` so that the JSON data work as Python source, and silences the
    // warnings NumPy may give for casts such as 1e39 to float32.
    std::string ours, script = "import numpy as np, warnings\nwarnings.simplefilter('ignore')\ntrue = True\n";
    for (const auto& c : cases) {
        NdArray a = NdArray::from_value(tagged(std::string(R"({"dtype": ")") + c.dtype + R"(", "shape": )" + c.shape +
                                               R"(, "data": )" + c.data + "}"));
        ours += core::py::repr(a.tolist()) + "\n";
        // The data are flat and take their shape afterwards, as in the tagged form. An empty shape
        // turns [2.5] into the bare number 2.5, and [0, 3] needs no values and gives an empty
        // list.
        script += std::string("print(repr(np.array(") + c.data + ", dtype='" + c.dtype + "').reshape(" + c.shape +
                  ").tolist()))\n";
    }
    EXPECT_EQ(ours, testing::python(script));
}

TEST(ModelArray, MalformedArraysAreRefusedWithTheirFault) {
    struct Case {
        const char* body;
        const char* message;
    } cases[] = {
        {R"({"dtype": "float64", "shape": [2, 2], "data": [1, 2, 3]})",
         "an array of shape [2, 2] needs 4 values, its data hold 3"},
        {R"({"dtype": "float16", "shape": [1], "data": [1]})", "unknown array dtype 'float16'"},
        {R"({"dtype": "float64", "shape": [-1], "data": []})", "an array shape holds -1, not a size"},
        {R"({"dtype": "float64", "shape": [true], "data": [1]})", "an array shape holds True, not a size"},
        {R"({"dtype": "float64", "shape": [1], "data": ["1"]})", "an array element must be a number, not str"},
        {R"({"dtype": "int64", "shape": [1], "data": [NaN]})", "cannot convert float nan to int64"},
        {R"({"dtype": "float64", "shape": [1], "data": 1})", "array data must be a flat list of numbers"},
        {R"({"dtype": "float64", "shape": [1], "data": [1], "order": "C"})",
         "an array must hold exactly \"dtype\", \"shape\" and \"data\""},
        {R"([1, 2])", "an array must hold exactly \"dtype\", \"shape\" and \"data\""},
    };
    for (const auto& c : cases) {
        try {
            // Only a ValueError is caught, so an exception of an unrelated type also fails the
            // test. In the first case, shape [2, 2] needs 2 * 2 = 4 values but finds 3.
            NdArray::from_value(tagged(c.body));
            ADD_FAILURE() << c.body;
        } catch (const core::ValueError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.body;
        }
    }
}

}  // namespace
}  // namespace quvenor::model
