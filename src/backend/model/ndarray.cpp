/*
 * Converts arrays between their tagged Value form and a typed view whose dtype, shape and element
 * count agree. from_value checks the outline, then the dtype, the shape and the data, and passes
 * them to a constructor; to_value wraps the same pieces in the tagged form again. The constructors
 * that take a list or a span run each element through convert, so the stored list matches the
 * dtype. tolist relies on the element count that was checked before the data were stored.
 */
#include "backend/model/ndarray.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "backend/model/tagged.hpp"
#include "core/errors.hpp"
#include "core/pytext.hpp"

namespace quvenor::model {
namespace {

constexpr DType kDTypes[] = {DType::Float64, DType::Float32, DType::Int64, DType::Bool};

// Doubles from this bound up round to infinity as float32 (ties go to the even infinity).
constexpr double kFloat32Overflow = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103

// The bound is tested first because casting a double beyond float's range is undefined in C++.
// Infinities and NaN skip the test and pass through the cast. 0.5 comes back unchanged, 0.1 as the
// nearest float widened again, about 0.10000000149.
double to_float32(double x) {
    if (std::isfinite(x) && std::fabs(x) >= kFloat32Overflow) {
        return std::copysign(std::numeric_limits<double>::infinity(), x);
    }
    return static_cast<double>(static_cast<float>(x));
}

// The range test is negated so that NaN, for which both comparisons are false, is refused too.
// -2.7 becomes -2, while 2^63 itself is refused because the largest int64 is 2^63 - 1.
std::int64_t to_int64(double x) {
    // Truncation toward zero keeps every double of [-2^63, 2^63) inside the range.
    if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) {
        throw core::ValueError("cannot convert float " + core::py::float_repr(x) + " to int64");
    }
    return static_cast<std::int64_t>(x);
}

// Non-numbers are refused before the switch. An integer bound for Int64 does not go through
// double, which would lose digits above 2^53.
core::Value convert(DType dtype, const core::Value& v) {
    if (!v.is_number()) {
        throw core::ValueError("an array element must be a number, not " + std::string(v.type_name()));
    }
    switch (dtype) {
        case DType::Float64: return v.is_float() ? v : core::Value(v.as_float());
        case DType::Float32: return core::Value(to_float32(v.as_float()));
        case DType::Int64: return v.is_float() ? core::Value(to_int64(v.as_float())) : core::Value(v.as_int());
        case DType::Bool: return core::Value(v.truthy());
    }
    return v;
}

std::size_t element_count(const Shape& shape) {
    std::size_t n = 1;
    for (std::size_t extent : shape) {
        // Dividing before multiplying detects overflow without causing it, and the zero test keeps
        // the division valid. [2, 3] gives 6, [3, 0] gives 0, and an empty shape gives 1, so an
        // array of no dimension needs one value.
        if (extent != 0 && n > std::numeric_limits<std::size_t>::max() / extent) {
            throw core::ValueError("an array shape is too large");
        }
        n *= extent;
    }
    return n;
}

std::string shape_text(const Shape& shape) {
    core::List items(shape.begin(), shape.end());
    return core::py::repr(core::Value(std::move(items)));
}

void check_filled(const Shape& shape, std::size_t count) {
    std::size_t needed = element_count(shape);
    if (needed != count) {
        throw core::ValueError("an array of shape " + shape_text(shape) + " needs " + std::to_string(needed) +
                               " values, its data hold " + std::to_string(count));
    }
}

DType dtype_of(const core::Value& name) {
    if (name.is_str()) {
        for (DType d : kDTypes) {
            if (dtype_name(d) == name.as_str()) return d;
        }
    }
    throw core::ValueError("unknown array dtype " + core::py::repr(name));
}

Shape shape_of(const core::Value& shape) {
    if (!shape.is_list()) throw core::ValueError("an array shape must be a list of sizes");
    Shape out;
    for (const auto& extent : shape.as_list()) {
        if (!extent.is_int() || extent.as_int() < 0) {
            throw core::ValueError("an array shape holds " + core::py::repr(extent) + ", not a size");
        }
        out.push_back(static_cast<std::size_t>(extent.as_int()));
    }
    return out;
}

// All recursion levels advance the same `next`, so elements are taken in row-major order: for
// shape [2, 3] the first row takes elements 0 to 2, the second 3 to 5. There is no bounds check
// here; the data must already fill the shape.
core::Value nested(const core::List& data, const Shape& shape, std::size_t axis, std::size_t& next) {
    if (axis == shape.size()) return data[next++];
    core::List items;
    items.reserve(shape[axis]);
    for (std::size_t i = 0; i < shape[axis]; ++i) items.push_back(nested(data, shape, axis + 1, next));
    return core::Value(std::move(items));
}

}  // namespace

std::string_view dtype_name(DType dtype) {
    switch (dtype) {
        case DType::Float64: return "float64";
        case DType::Float32: return "float32";
        case DType::Int64: return "int64";
        case DType::Bool: return "bool";
    }
    return "";
}

NdArray::NdArray(DType dtype, Shape shape, const core::List& data) : dtype_(dtype), shape_(std::move(shape)) {
    // From here on shape_ must be used, since the parameter has been moved from.
    check_filled(shape_, data.size());
    core::List converted;
    converted.reserve(data.size());
    for (const auto& v : data) converted.push_back(convert(dtype_, v));
    data_ = core::Value(std::move(converted));
}

NdArray::NdArray(DType dtype, Shape shape, std::span<const double> data) : dtype_(dtype), shape_(std::move(shape)) {
    check_filled(shape_, data.size());
    core::List converted;
    converted.reserve(data.size());
    for (double x : data) converted.push_back(convert(dtype_, core::Value(x)));
    data_ = core::Value(std::move(converted));
}

bool NdArray::is_tagged(const core::Value& v) { return tagged::body(v, TAG) != nullptr; }

NdArray NdArray::from_value(const core::Value& v) {
    const core::Value* outline = tagged::body(v, TAG);
    if (outline == nullptr) throw core::ValueError("not a tagged array");
    const core::Value& body = *outline;
    if (!body.is_dict() || body.size() != 3 || !body.contains("dtype") || !body.contains("shape") ||
        !body.contains("data")) {
        throw core::ValueError("an array must hold exactly \"dtype\", \"shape\" and \"data\"");
    }
    DType dtype = dtype_of(body["dtype"]);
    Shape shape = shape_of(body["shape"]);
    const core::Value& data = body["data"];
    if (!data.is_list()) throw core::ValueError("array data must be a flat list of numbers");
    // The private constructor used for shared data checks nothing, so the count has to be settled
    // here.
    check_filled(shape, data.size());
    // Data already of the dtype's kind are shared, not copied.
    bool conforming = true;
    for (const auto& v : data.as_list()) {
        core::Value c = convert(dtype, v);
        // A changed type, or a float32 element altered by rounding, means that the list cannot be
        // shared: 0.5 passes, 0.1 forces a converted copy. NaN is exempt because it never equals
        // itself.
        if (c.type() != v.type() || (dtype == DType::Float32 && !(c == v) && !std::isnan(v.as_float()))) {
            conforming = false;
            break;
        }
    }
    // The argument type picks the constructor: a Value is kept as it is, a List is converted
    // element by element.
    if (conforming) return NdArray(dtype, std::move(shape), data);
    return NdArray(dtype, std::move(shape), data.as_list());
}

core::Value NdArray::to_value() const {
    core::List shape(shape_.begin(), shape_.end());
    core::Value body = core::Value::dict({{"dtype", core::Value(dtype_name(dtype_))},
                                          {"shape", core::Value(std::move(shape))},
                                          {"data", data_}});
    return core::Value::dict({{core::Value(TAG), std::move(body)}});
}

core::Value NdArray::tolist() const {
    std::size_t next = 0;
    return nested(data(), shape_, 0, next);
}

}  // namespace quvenor::model
