#include "backend/capacity/learners/adam.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <immintrin.h>
#include <limits>
#include <utility>

namespace quvenor::capacity::learners {

namespace {

template <bool PENALISED>
[[gnu::always_inline]] inline void element(double& w, double s, double& m, double& v, const AdamStep& a) {
    const double g = PENALISED ? (s + a.alpha * w) / a.rows : s;
    m = ADAM_BETA_1 * m + (1.0 - ADAM_BETA_1) * g;
    v = ADAM_BETA_2 * v + (1.0 - ADAM_BETA_2) * (g * g);
    w = w - a.rate * m / (std::sqrt(v) + ADAM_EPSILON);
}

template <bool PENALISED>
void step_scalar(double* w, const double* s, double* m, double* v, std::size_t n, const AdamStep& a) {
    for (std::size_t i = 0; i < n; ++i) element<PENALISED>(w[i], s[i], m[i], v[i], a);
}

// GCC takes the unused merge operand of some AVX-512 intrinsics for one that may be read
// uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The same operations on eight elements at once; each lane is rounded as the scalar step rounds it.
template <bool PENALISED>
[[gnu::target("avx512f")]] void step_avx512(double* w, const double* s, double* m, double* v, std::size_t n,
                                            const AdamStep& a) {
    const __m512d alpha = _mm512_set1_pd(a.alpha), by = _mm512_set1_pd(a.rows), beta_1 = _mm512_set1_pd(ADAM_BETA_1),
                  rest_1 = _mm512_set1_pd(1.0 - ADAM_BETA_1), beta_2 = _mm512_set1_pd(ADAM_BETA_2),
                  rest_2 = _mm512_set1_pd(1.0 - ADAM_BETA_2), epsilon = _mm512_set1_pd(ADAM_EPSILON),
                  rate = _mm512_set1_pd(a.rate);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m512d wi = _mm512_loadu_pd(w + i), g = _mm512_loadu_pd(s + i);
        if constexpr (PENALISED) g = _mm512_div_pd(_mm512_add_pd(g, _mm512_mul_pd(alpha, wi)), by);
        const __m512d mi = _mm512_add_pd(_mm512_mul_pd(beta_1, _mm512_loadu_pd(m + i)), _mm512_mul_pd(rest_1, g));
        const __m512d vi =
            _mm512_add_pd(_mm512_mul_pd(beta_2, _mm512_loadu_pd(v + i)), _mm512_mul_pd(rest_2, _mm512_mul_pd(g, g)));
        wi = _mm512_sub_pd(wi, _mm512_div_pd(_mm512_mul_pd(rate, mi), _mm512_add_pd(_mm512_sqrt_pd(vi), epsilon)));
        _mm512_storeu_pd(w + i, wi);
        _mm512_storeu_pd(m + i, mi);
        _mm512_storeu_pd(v + i, vi);
    }
    step_scalar<PENALISED>(w + i, s + i, m + i, v + i, n - i, a);
}

// Exact lanes: a product, quotient or square root whose operand or result may be subnormal,
// computed from the operand's multiple of the smallest subnormal 2^-1074 (its grid value, a
// normal number or zero) with ordinary arithmetic, and rounded to the subnormal grid by hand:
// the same double as the processor's operation, without its slow path.
#define EXACT [[gnu::target("avx512f,avx512dq"), gnu::always_inline]] inline

using Lanes = __m512d;
using Mask = __mmask8;

EXACT Lanes splat(double x) { return _mm512_set1_pd(x); }
EXACT __m512i bits_of(Lanes x) { return _mm512_castpd_si512(x); }
EXACT __m512i sign_of(Lanes x) { return _mm512_and_si512(bits_of(x), _mm512_set1_epi64(std::numeric_limits<std::int64_t>::min())); }
EXACT Mask less(Lanes a, Lanes b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }

// The lanes whose exponent field is zero: subnormal numbers and zeros.
EXACT Mask subnormal_or_zero(Lanes x) {
    return _mm512_testn_epi64_mask(bits_of(x), _mm512_set1_epi64(0x7ff0000000000000));
}

// x * 2^1074 exactly, or an infinity where that is out of range (|x| >= 2^-51): a subnormal
// number by its integer significand, a normal one by two exact scalings.
EXACT Lanes to_grid(Lanes x) {
    const Mask sub = subnormal_or_zero(x);
    const __m512i significand = _mm512_and_si512(bits_of(x), _mm512_set1_epi64(0x000fffffffffffff));
    const Lanes whole = _mm512_castsi512_pd(_mm512_or_si512(bits_of(_mm512_cvtepi64_pd(significand)), sign_of(x)));
    const Lanes normal = _mm512_mul_pd(_mm512_mul_pd(_mm512_mask_blend_pd(sub, x, splat(1.0)), splat(0x1p1023)), splat(0x1p51));
    return _mm512_mask_blend_pd(sub, normal, whole);
}

// k * 2^-1074 for whole numbers k of at most 2^53 in magnitude, with the sign of `sign`: its
// bits are k's.
EXACT Lanes from_grid(Lanes k, Lanes sign) {
    return _mm512_castsi512_pd(_mm512_or_si512(_mm512_cvtpd_epi64(_mm512_abs_pd(k)), sign_of(sign)));
}

// The whole number nearest the exact value e (ties to even), from hi, e rounded to a double of
// magnitude below 2^52, and any number of the sign of e - hi: the halfway points between whole
// numbers are doubles there, so hi is on e's side of each, and only at one does e - hi decide.
EXACT Lanes nearest_whole(Lanes hi, Lanes beyond) {
    const Lanes k = _mm512_roundscale_pd(hi, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const Mask halfway = _mm512_cmp_pd_mask(_mm512_abs_pd(_mm512_sub_pd(hi, k)), splat(0.5), _CMP_EQ_OQ);
    const Mask above = _mm512_cmp_pd_mask(beyond, _mm512_setzero_pd(), _CMP_GT_OQ);
    const Mask below = less(beyond, _mm512_setzero_pd());
    const Lanes up = _mm512_roundscale_pd(hi, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
    const Lanes down = _mm512_roundscale_pd(hi, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    return _mm512_mask_blend_pd(halfway & below, _mm512_mask_blend_pd(halfway & above, k, up), down);
}

// The result from the grid value e of an exact result, rounded to hi (and the sign of e - hi in
// `beyond`): on the subnormal grid below 2^52, scaled back where the operand was subnormal and
// the result is not; `direct` elsewhere, where neither operand nor result is subnormal.
EXACT Lanes from_grid_result(Lanes hi, Lanes beyond, Mask finite, Mask subnormal_operand, Lanes direct) {
    const Mask small = finite & less(_mm512_abs_pd(hi), splat(0x1p52));
    const Mask scaled = subnormal_operand & ~small;
    const Lanes normal = _mm512_mul_pd(_mm512_mul_pd(hi, splat(0x1p-52)), splat(0x1p-1022));
    return _mm512_mask_blend_pd(small, _mm512_mask_blend_pd(scaled, direct, normal), from_grid(nearest_whole(hi, beyond), hi));
}

// c * x, for c zero or a normal number of at most 2^64 in magnitude.
EXACT Lanes multiply(Lanes c, Lanes x) {
    const Lanes grid = to_grid(x);
    const Mask finite = less(_mm512_abs_pd(grid), splat(std::numeric_limits<double>::infinity()));
    const Mask sub = subnormal_or_zero(x);
    const Lanes hi = _mm512_mul_pd(c, grid);
    const Lanes error = _mm512_fmsub_pd(c, grid, hi);  // c grid - hi, exactly
    const Mask plain = ~(finite & (sub | less(_mm512_abs_pd(hi), splat(0x1p52))));
    const Lanes direct = _mm512_mul_pd(c, _mm512_mask_blend_pd(plain, splat(1.0), x));
    return from_grid_result(hi, error, finite, sub, direct);
}

// x / d, for d a positive normal number between 2^-64 and 2^64.
EXACT Lanes divide(Lanes x, Lanes d) {
    const Lanes grid = to_grid(x);
    const Mask finite = less(_mm512_abs_pd(grid), splat(std::numeric_limits<double>::infinity()));
    const Mask sub = subnormal_or_zero(x);
    const Lanes q = _mm512_div_pd(grid, d);
    const Lanes remainder = _mm512_fnmadd_pd(q, d, grid);  // grid - q d, exactly
    const Mask plain = ~(finite & (sub | less(_mm512_abs_pd(q), splat(0x1p52))));
    const Lanes direct = _mm512_div_pd(_mm512_mask_blend_pd(plain, splat(1.0), x), d);
    return from_grid_result(q, remainder, finite, sub, direct);
}

// sqrt(x): of a positive subnormal n 2^-1074, sqrt(n) 2^-537, a normal number rounded once.
EXACT Lanes square_root(Lanes x) {
    const Mask sub = subnormal_or_zero(x) & _mm512_cmp_pd_mask(x, _mm512_setzero_pd(), _CMP_GT_OQ);
    const Lanes whole = _mm512_cvtepi64_pd(_mm512_and_si512(bits_of(x), _mm512_set1_epi64(0x000fffffffffffff)));
    const Lanes from_whole = _mm512_mul_pd(_mm512_sqrt_pd(whole), splat(0x1p-537));
    return _mm512_mask_blend_pd(sub, _mm512_sqrt_pd(_mm512_mask_blend_pd(sub, x, splat(1.0))), from_whole);
}

// Adam's step on exact lanes, n a multiple of 8. A gradient below 2^-538 squares to +0.
template <bool PENALISED>
[[gnu::target("avx512f,avx512dq")]] void step_exact(double* w, const double* s, double* m, double* v, std::size_t n,
                                                    const AdamStep& a) {
    const Lanes alpha = splat(a.alpha), by = splat(a.rows), rate = splat(a.rate);
    for (std::size_t i = 0; i < n; i += 8) {
        Lanes wi = _mm512_loadu_pd(w + i), g = _mm512_loadu_pd(s + i);
        if constexpr (PENALISED) g = divide(_mm512_add_pd(g, multiply(alpha, wi)), by);
        const Lanes mi = _mm512_add_pd(multiply(splat(ADAM_BETA_1), _mm512_loadu_pd(m + i)),
                                       multiply(splat(1.0 - ADAM_BETA_1), g));
        const Lanes g0 = _mm512_mask_blend_pd(less(_mm512_abs_pd(g), splat(0x1p-538)), g, _mm512_setzero_pd());
        const Lanes vi = _mm512_add_pd(multiply(splat(ADAM_BETA_2), _mm512_loadu_pd(v + i)),
                                       multiply(splat(1.0 - ADAM_BETA_2), multiply(g0, g0)));
        wi = _mm512_sub_pd(wi, divide(multiply(rate, mi), _mm512_add_pd(square_root(vi), splat(ADAM_EPSILON))));
        _mm512_storeu_pd(w + i, wi);
        _mm512_storeu_pd(m + i, mi);
        _mm512_storeu_pd(v + i, vi);
    }
}

enum class Operation { MULTIPLY, DIVIDE, SQRT };

[[gnu::target("avx512f,avx512dq")]] void lanes_of(Operation op, const double* a, const double* b, double* out,
                                                  std::size_t n) {
    for (std::size_t i = 0; i < n; i += 8) {
        const auto live = static_cast<Mask>((1u << std::min<std::size_t>(8, n - i)) - 1);
        const Lanes x = _mm512_mask_loadu_pd(splat(1.0), live, a + i);
        const Lanes y = b == nullptr ? x : _mm512_mask_loadu_pd(splat(1.0), live, b + i);
        const Lanes r = op == Operation::MULTIPLY ? multiply(x, y) : op == Operation::DIVIDE ? divide(x, y) : square_root(x);
        _mm512_mask_storeu_pd(out + i, live, r);
    }
}

#undef EXACT
#pragma GCC diagnostic pop

bool avx512() {
    static const bool available = __builtin_cpu_supports("avx512f");
    return available;
}

template <bool PENALISED>
void step_plain(double* w, const double* s, double* m, double* v, std::size_t n, const AdamStep& a) {
    if (avx512()) {
        step_avx512<PENALISED>(w, s, m, v, n, a);
    } else {
        step_scalar<PENALISED>(w, s, m, v, n, a);
    }
}

// Elements whose step may meet a subnormal operand or result.
bool slow_element(double w, double s, double m, double v) {
    constexpr double SMALL = 0x1p-400, SMALL_SQUARE = 0x1p-800;
    return nonzero_below(w, SMALL) || nonzero_below(s, SMALL) || nonzero_below(m, SMALL) ||
           nonzero_below(v, SMALL_SQUARE);
}

template <bool PENALISED>
void step_all(double* w, double* s, double* m, double* v, std::size_t n, const AdamStep& a, AdamScratch& scratch,
              bool take_apart) {
    auto& slow = scratch.slow;
    slow.clear();
    if (take_apart) {
        for (std::size_t i = 0; i < n; ++i) {
            if (slow_element(w[i], s[i], m[i], v[i])) slow.push_back(i);
        }
    }
    if (slow.empty()) {
        step_plain<PENALISED>(w, s, m, v, n, a);
        return;
    }
    // Packed in four rows of a whole number of lanes; the padding and the places the slow
    // elements left are zeros, whose step is quick and touches nothing.
    const std::size_t k = slow.size(), width = (k + 7) / 8 * 8;
    scratch.packed.assign(4 * width, 0.0);
    double *pw = scratch.packed.data(), *ps = pw + width, *pm = ps + width, *pv = pm + width;
    for (std::size_t j = 0; j < k; ++j) {
        const std::size_t i = slow[j];
        pw[j] = std::exchange(w[i], 0.0);
        ps[j] = std::exchange(s[i], 0.0);
        pm[j] = std::exchange(m[i], 0.0);
        pv[j] = std::exchange(v[i], 0.0);
    }
    step_plain<PENALISED>(w, s, m, v, n, a);
    if (exact_lanes_available()) {
        step_exact<PENALISED>(pw, ps, pm, pv, width, a);
    } else {
        step_plain<PENALISED>(pw, ps, pm, pv, width, a);
    }
    for (std::size_t j = 0; j < k; ++j) {
        const std::size_t i = slow[j];
        w[i] = pw[j];
        m[i] = pm[j];
        v[i] = pv[j];
    }
}

}  // namespace

void adam_step(double* w, double* s, double* m, double* v, std::size_t n, bool penalised, const AdamStep& step,
               AdamScratch& scratch, bool take_apart) {
    if (penalised) {
        step_all<true>(w, s, m, v, n, step, scratch, take_apart);
    } else {
        step_all<false>(w, s, m, v, n, step, scratch, take_apart);
    }
}

bool exact_lanes_available() {
    static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
    return available;
}

void exact_lanes_multiply(const double* c, const double* x, double* out, std::size_t n) {
    lanes_of(Operation::MULTIPLY, c, x, out, n);
}

void exact_lanes_divide(const double* x, const double* c, double* out, std::size_t n) {
    lanes_of(Operation::DIVIDE, x, c, out, n);
}

void exact_lanes_sqrt(const double* x, double* out, std::size_t n) { lanes_of(Operation::SQRT, x, nullptr, out, n); }

}  // namespace quvenor::capacity::learners
