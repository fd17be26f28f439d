// Numeric arrays inside documents. A Value has no array kind, so an array is the tagged Value
//     {"__ndarray__": {"dtype": "float64", "shape": [2, 3], "data": [... 6 numbers, row-major ...]}}
// the same in memory and in the state file. NdArray is the typed view of such a Value.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "core/value.hpp"

namespace quvenor::model {

enum class DType { Float64, Float32, Int64, Bool };

// numpy's name of the type: "float64", "float32", "int64", "bool".
std::string_view dtype_name(DType dtype);

using Shape = std::vector<std::size_t>;

class NdArray {
public:
    static constexpr std::string_view TAG = "__ndarray__";

    // An array of `shape` holding `data` in row-major order, each value converted to `dtype` as
    // numpy converts on assignment (float32 rounds, int64 truncates toward zero, bool tests for
    // non-zero). A ValueError when the data do not fill the shape or a value cannot be converted.
    NdArray(DType dtype, Shape shape, const core::List& data);
    NdArray(DType dtype, Shape shape, std::span<const double> data);

    // True for a Value of the tagged form's outline: a dict whose single key is the tag.
    static bool is_tagged(const core::Value& v);
    // The array a tagged Value holds, its data converted to its dtype. A ValueError names what is
    // wrong: the outline, the dtype, a shape that the data do not fill, a value of no number.
    static NdArray from_value(const core::Value& v);
    core::Value to_value() const;

    DType dtype() const noexcept { return dtype_; }
    const Shape& shape() const noexcept { return shape_; }
    std::size_t ndim() const noexcept { return shape_.size(); }
    std::size_t size() const noexcept { return data_.as_list().size(); }

    // The elements in row-major order: Float for the float types, Int for int64, Bool for bool.
    const core::List& data() const { return data_.as_list(); }
    double number(std::size_t i) const { return data()[i].as_float(); }

    // numpy's tolist(): nested lists of plain numbers, one level per dimension; the element
    // itself for an array of no dimension.
    core::Value tolist() const;

private:
    NdArray(DType dtype, Shape shape, core::Value data) noexcept
        : dtype_(dtype), shape_(std::move(shape)), data_(std::move(data)) {}

    DType dtype_;
    Shape shape_;
    core::Value data_;  // a List, shared with the tagged Values made from this view
};

}  // namespace quvenor::model
