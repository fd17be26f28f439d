#include "core/numeric.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::core::numeric {
namespace {

using testing::TempDir;

// numpy draws the values: wildly different magnitudes and both signs, so every change in the
// order of additions changes the result. Values travel as exact hexadecimal floats.
const std::string kPrelude = R"(
import numpy as np
rs = np.random.RandomState(5)
def values(*shape):
    n = int(np.prod(shape))
    v = rs.random_sample(n) * 10.0 ** rs.randint(-12, 13, n) * rs.choice([-1.0, 1.0], n)
    return v.reshape(shape)
def emit(*arrays):
    print(' '.join(' '.join(float.hex(float(x)) for x in np.ravel(a)) for a in arrays))
)";

class Reader {
public:
    explicit Reader(const std::string& line) : in_(line) {}
    std::size_t count() {
        std::size_t n = 0;
        in_ >> n;
        return n;
    }
    std::vector<double> reals(std::size_t n) {
        std::vector<double> out(n);
        for (double& v : out) {
            std::string token;
            in_ >> token;
            v = std::strtod(token.c_str(), nullptr);
        }
        return out;
    }

private:
    std::istringstream in_;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string hex(double x) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%a", x);
    return buf;
}

TEST(NumericSums, PairwiseSumIsBitIdenticalToNumpySum) {
    // Per line: count, stride, offset, the values, np.sum of every stride-th value from offset.
    const std::string script = kPrelude + R"(
for n in [1, 7, 8, 9, 127, 128, 129, 1000, 8191, 8192, 8193, 16385, 100000]:
    a = values(n)
    print(n, 1, 0, end=' '); emit(a, np.sum(a))
m = values(20000, 5)
print(20000, 5, 2, end=' '); emit(m, np.sum(m[:, 2]))
z = np.array([-0.0, -0.0, -0.0])
print(3, 1, 0, end=' '); emit(z, np.sum(z))
)";
    const std::vector<std::string> out = lines(testing::python(script));
    ASSERT_EQ(out.size(), 15u);
    for (const std::string& line : out) {
        Reader r(line);
        const std::size_t n = r.count(), stride = r.count(), offset = r.count();
        const std::vector<double> data = r.reals(n * stride);
        const double expected = r.reals(1)[0];
        EXPECT_EQ(hex(pairwise_sum(data.data() + offset, n, stride)), hex(expected))
            << n << " values, stride " << stride;
    }
}

TEST(NumericSums, LongSumsOfMildDataKeepNumpysBlocking) {
    // Large values with small ones beside them: the rounding of each block's sum shows in the
    // result, so adding in blocks of another length than numpy's gives other bits. The arrays
    // travel as raw float64 bytes through a file; their np.sum values on standard output.
    const TempDir dir;
    const std::string file = dir.file("values.f64");
    const std::string script = "path = '" + file + "'\n" + R"(
import numpy as np
rs = np.random.RandomState(11)
arrays = [rs.standard_normal(100000) * 1e6 + rs.standard_normal(100000) for _ in range(40)]
np.concatenate(arrays).tofile(path)
print(' '.join(float.hex(float(np.sum(a))) for a in arrays))
)";
    Reader expected(testing::python(script));
    const std::string raw = dir.read("values.f64");
    constexpr std::size_t n = 100000;
    ASSERT_EQ(raw.size(), 40 * n * sizeof(double));
    std::vector<double> values(40 * n);
    std::memcpy(values.data(), raw.data(), raw.size());
    for (std::size_t k = 0; k < 40; ++k) {
        EXPECT_EQ(hex(pairwise_sum(values.data() + k * n, n)), hex(expected.reals(1)[0]))
            << "array " << k;
    }
}

TEST(NumericSums, AxisSumsAreBitIdenticalToNumpy) {
    // Per line: rows, cols, the matrix, np.sum(axis=0), np.sum(axis=1).
    const std::string script = kPrelude + R"(
for rows, cols in [(300, 3), (20000, 3), (20000, 1), (1, 5), (10, 2000), (3, 9000), (0, 4)]:
    m = values(rows, cols)
    print(rows, cols, end=' '); emit(m, np.sum(m, axis=0), np.sum(m, axis=1))
)";
    const std::vector<std::string> out = lines(testing::python(script));
    ASSERT_EQ(out.size(), 7u);
    for (const std::string& line : out) {
        Reader r(line);
        const std::size_t rows = r.count(), cols = r.count();
        const std::vector<double> m = r.reals(rows * cols);
        const std::vector<double> by_column = r.reals(cols);
        const std::vector<double> by_row = r.reals(rows);
        const std::vector<double> ours_column = column_sums(m.data(), rows, cols);
        const std::vector<double> ours_row = row_sums(m.data(), rows, cols);
        ASSERT_EQ(ours_column.size(), cols);
        ASSERT_EQ(ours_row.size(), rows);
        for (std::size_t c = 0; c < cols; ++c)
            EXPECT_EQ(hex(ours_column[c]), hex(by_column[c])) << rows << "x" << cols << " column " << c;
        for (std::size_t i = 0; i < rows; ++i)
            EXPECT_EQ(hex(ours_row[i]), hex(by_row[i])) << rows << "x" << cols << " row " << i;
    }
}

}  // namespace
}  // namespace quvenor::core::numeric
