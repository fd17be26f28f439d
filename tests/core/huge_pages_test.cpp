#include "core/huge_pages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace quvenor::core::huge_pages {
namespace {

// A growing table populates the room it reserved while it already holds rows: they stay as they
// are, and so does a buffer too small to be populated on threads.
TEST(HugePages, PopulatingKeepsWhatTheBufferHolds) {
    for (const std::size_t n : {std::size_t{1000}, std::size_t{9} << 20}) {
        std::vector<std::uint64_t> v;
        v.reserve(n);
        ask(v.data(), n * sizeof(std::uint64_t));
        v.resize(n / 3);
        std::iota(v.begin(), v.end(), std::uint64_t{7});
        populate(v.data(), v.capacity() * sizeof(std::uint64_t));
        for (std::size_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], i + 7) << "n " << n << ", element " << i;
    }
    const auto zeros = zeroed<double>(std::size_t{5} << 20);
    EXPECT_EQ(zeros.size(), std::size_t{5} << 20);
    for (const double z : zeros) ASSERT_EQ(z, 0.0);
}

}  // namespace
}  // namespace quvenor::core::huge_pages
