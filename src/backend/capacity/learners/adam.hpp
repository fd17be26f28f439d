// Adam's step on the perceptron's parameter arrays, element by element: each element's gradient
// g is (s + alpha w) / rows for a penalised weight whose summed data gradient is s, or s itself;
// then m = beta_1 m + (1 - beta_1) g, v = beta_2 v + (1 - beta_2) g g and
// w = w - rate m / (sqrt(v) + epsilon), every operation rounded once as the processor rounds it.
//
// Weights of dead units shrink into the subnormal range, and the processor takes a slow path
// (about a hundred times slower) for a product, quotient or square root with a subnormal operand
// or result, once per instruction however many lanes need it. So a step takes the elements
// whose operations may meet subnormal numbers apart and steps them eight to a vector, on
// processors with AVX-512 with every such operation computed without the slow path (see
// exact_lanes below), giving the same doubles.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quvenor::capacity::learners {

constexpr double ADAM_BETA_1 = 0.9;
constexpr double ADAM_BETA_2 = 0.999;
constexpr double ADAM_EPSILON = 1e-8;

// Whether v is nonzero and smaller in magnitude than `bound`: compared as bits, without
// arithmetic (so without the slow path of a subnormal v).
inline bool nonzero_below(double v, double bound) {
    const auto magnitude = [](double x) { return std::bit_cast<std::uint64_t>(x) & ~(std::uint64_t{1} << 63); };
    return magnitude(v) - 1 < magnitude(bound) - 1;
}

struct AdamStep {
    double alpha;  // the penalty's factor for penalised weights
    double rows;   // the batch's rows
    double rate;   // the step's learning rate
};

// Scratch for the elements taken apart.
struct AdamScratch {
    std::vector<std::size_t> slow;
    std::vector<double> packed;
};

// One step of the n elements of w, m and v on s (scratch: it may be overwritten). With
// `take_apart` false, every element is stepped in place (the plain road, same doubles).
void adam_step(double* w, double* s, double* m, double* v, std::size_t n, bool penalised, const AdamStep& step,
               AdamScratch& scratch, bool take_apart);

// Whether this processor computes products, quotients and square roots of subnormal numbers
// without the slow path here (AVX-512 F and DQ).
bool exact_lanes_available();

// out[i] = c[i] * x[i], x[i] / c[i] and sqrt(x[i]) computed that way, each rounded as the
// processor rounds the operation; c[i] > 0 normal for the quotient. Only where
// exact_lanes_available(). For checks against the processor.
void exact_lanes_multiply(const double* c, const double* x, double* out, std::size_t n);
void exact_lanes_divide(const double* x, const double* c, double* out, std::size_t n);
void exact_lanes_sqrt(const double* x, double* out, std::size_t n);

}  // namespace quvenor::capacity::learners
