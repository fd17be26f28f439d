/*
 * Estimates the risk that an attribute selection reached its accuracy by chance. The binomial
 * probability that guessing gets more rows right than the selection did is multiplied by the
 * number of ways to select that many attributes. The product is not capped, so it can exceed 1.
 */
#include "backend/selection/overfit_risk.hpp"

#include <cmath>
#include <limits>

#include <boost/math/distributions/binomial.hpp>
#include <boost/math/special_functions/binomial.hpp>

#include "core/errors.hpp"

namespace quvenor::selection {

namespace {

namespace policies = boost::math::policies;
// Domain errors become NaN and overflows +inf instead of exceptions.
using Quiet = policies::policy<policies::domain_error<policies::ignore_error>,
                               policies::overflow_error<policies::ignore_error>,
                               policies::evaluation_error<policies::ignore_error>>;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The probability of at most k successes in n trials. The edges are settled before Boost is
// called; k >= n gives 1, so a perfect accuracy ends in a risk of 0.
double binomial_cdf(double k, double n, double p) {
    if (std::isnan(k) || std::isnan(n) || std::isnan(p)) return NaN;
    if (n < 0.0 || n != std::floor(n) || !(p >= 0.0 && p <= 1.0)) return NaN;
    if (k < 0.0) return 0.0;
    if (k >= n) return 1.0;
    return boost::math::cdf(boost::math::binomial_distribution<double, Quiet>(n, p), k);
}

double binomial_count(double numattr, std::int64_t selected) {
    if (std::isnan(numattr)) return NaN;
    const auto s = static_cast<double>(selected);
    if (selected < 0 || numattr < 0.0 || s > numattr) return 0.0;
    if (selected == 0) return 1.0;
    // The coefficient takes unsigned arguments, so a fractional or larger count cannot be cast and
    // gives NaN.
    if (numattr != std::floor(numattr) || numattr > 4294967295.0) return NaN;
    return boost::math::binomial_coefficient<double>(static_cast<unsigned>(numattr),
                                                     static_cast<unsigned>(selected), Quiet());
}

}  // namespace

double attrselect_overfitrisk(double numattr, double numinstances, std::int64_t numselectedattr,
                              double n_classes, double accuracy) {
    if (n_classes == 0.0) throw core::ZeroDivisionError("float division by zero");
    const double P_guess = 1.0 / n_classes;
    const double x = accuracy * numinstances;
    // With 2 classes, 4 rows and accuracy 0.75, x is 3 and the tail is 1 - 15/16 = 0.0625;
    // selecting 1 of 3 attributes makes the risk 0.1875.
    const double tail = 1.0 - binomial_cdf(std::floor(x), numinstances, P_guess);
    // Returns early because zero times an infinite count would be NaN.
    if (tail == 0.0) return 0.0;
    return tail * binomial_count(numattr, numselectedattr);
}

double risk_overfit(const capacity::CapacityResult& result, std::int64_t selected) {
    return attrselect_overfitrisk(static_cast<double>(result.numfeats), static_cast<double>(result.numpoints),
                                  selected, static_cast<double>(result.numclasses), result.accuracy);
}

}  // namespace quvenor::selection
