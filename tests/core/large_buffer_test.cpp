#include "core/large_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>

namespace quvenor::core {
namespace {

// Small buffers, buffers on huge pages and buffers faulted in on threads start as zeros and keep
// their elements when the vector moves into a larger buffer; those on huge pages start on a
// 2 MiB boundary.
TEST(LargeBuffer, VectorsStartAsZerosAndKeepTheirElementsWhenTheyGrow) {
    constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
    for (const std::size_t n : {std::size_t{1000}, std::size_t{1} << 18, std::size_t{5} << 20}) {
        LargeVector<std::uint64_t> v(n);
        ASSERT_EQ(std::count(v.begin(), v.end(), 0u), static_cast<std::ptrdiff_t>(n)) << n;
        if (n * sizeof(std::uint64_t) >= HUGE_PAGE) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % HUGE_PAGE, 0u) << n;
        }
        std::iota(v.begin(), v.end(), std::uint64_t{7});
        v.reserve(2 * n);
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(v[i], i + 7) << "n " << n << ", element " << i;
    }
}

}  // namespace
}  // namespace quvenor::core
