/*
 * Checks the version banner, the command that prints the bare number, and the conversions between
 * a version and its three parts. The two conversions are not exact inverses once the last part has
 * two digits.
 */
#include "backend/jobs/version.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "core/errors.hpp"
#include "core/pytext.hpp"

namespace quvenor::jobs {
namespace {

TEST(JobsVersion, NumberBannerAndCommand) {
    EXPECT_EQ(ABOUT(), "Ostrelle(tm) Backend v0.991");
    std::ostringstream out, err;
    core::commands::JobIO io{out, err};
    EXPECT_EQ(backendversion({}, io), 0);
    EXPECT_EQ(out.str(), "0.991\n");
    EXPECT_EQ(err.str(), "");
}

TEST(JobsVersion, TriplesAndBack) {
    // The number is split as text: 0.991 gives 0 before the point, then the first digit 9 and the
    // rest 91. A missing rest counts as 0, and -0.5 loses its sign because its whole part reads as
    // 0.
    struct Case {
        core::Value version;
        VersionTriple triple;
    } cases[] = {{0.991, {0, 9, 91}}, {1.0, {1, 0, 0}},   {1.006, {1, 0, 6}},
                 {10.25, {10, 2, 5}}, {0.5, {0, 5, 0}},   {-0.5, {0, 5, 0}},
                 {"2.3.4", {2, 3, 0}}, {"1.05", {1, 0, 5}}};
    for (const auto& c : cases) EXPECT_EQ(totriple(c.version), c.triple) << core::py::repr(c.version);

    // Written as "1e-05" this has no point to split at, whereas 1.5e-05 below has one but leaves
    // "e-05", which is no integer.
    EXPECT_THROW(totriple(1e-05), core::IndexError);
    EXPECT_THROW(totriple(1), core::IndexError);
    EXPECT_THROW(totriple(1.5e-05), core::ValueError);
    EXPECT_THROW(totriple("1."), core::IndexError);

    EXPECT_EQ(tofloat(core::Value::tuple({1, 2, 3})), 1.23);
    EXPECT_EQ(tofloat(core::Value::tuple({2, 5, 0})), 2.5);
    EXPECT_EQ(tofloat(core::Value::tuple({1, 0, 0})), 1.0);
    // The parts are added as 0 + 9/10 + 91/100, so the triple of 0.991 comes back as 1.81.
    EXPECT_EQ(tofloat(core::Value::tuple({0, 9, 91})), 1.81);
    EXPECT_THROW(tofloat(core::Value::tuple({1, 2})), core::IndexError);
    EXPECT_THROW(tofloat(core::Value::tuple({1, 2, "3"})), core::TypeError);
}

}  // namespace
}  // namespace quvenor::jobs
