// The bias meter's data: the cleaned table read as 32-bit floats, its class count, and the random
// rows drawn within each attribute's range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quvenor::meters {

inline constexpr std::size_t RANDOM_ROWS = 10000;

// A table of float32 cells, row-major, the class identifier in the last column.
struct FloatTable {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<float> data;
    std::size_t attributes() const { return cols - 1; }
};

// The cleaned table as numpy reads it, each cell rounded to float32. A table of one row or one
// column is an IndexError, as its class column cannot be taken.
FloatTable load_float_table(const std::string& path);

// The number of distinct class identifiers, each truncated to a whole number.
std::int64_t class_count(const FloatTable& table);

// RANDOM_ROWS rows of table.attributes() columns, row-major: column j drawn from the process-wide
// generator as numpy's uniform(lo, hi, (RANDOM_ROWS, 1)) with lo and hi the column's float32
// minimum and maximum, the columns one after another. After np.random.seed(0) numpy draws the
// same values.
std::vector<double> random_rows(const FloatTable& table);

}  // namespace quvenor::meters
