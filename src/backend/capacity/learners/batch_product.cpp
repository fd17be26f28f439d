#include "backend/capacity/learners/batch_product.hpp"

#include <algorithm>
#include <cstring>

namespace quvenor::capacity::learners {

namespace {

using Index = Eigen::Index;

// Four doubles added and multiplied lane by lane: each lane is one result element, so the width
// changes how many elements advance together, never the order of any element's additions.
typedef double Lanes __attribute__((vector_size(32)));
constexpr Index LANES = 4;
constexpr Index MAX_BLOCKS = 4;  // lane groups kept in registers for one pass over the depth
constexpr Index PEEL = 8;        // the depth steps Eigen's kernel takes per round

// Whether index i of a dimension of n is one of the two that Eigen's one-packet path takes: the
// two after the last whole group of four, when at least two are left.
bool in_one_packet_pair(Index i, Index n) {
    const Index n4 = n / 4 * 4;
    return n - n4 >= 2 && i >= n4 && i < n4 + 2;
}

struct Args {
    StridedMatrix lhs, rhs;
    Index rows, cols, depth;
    bool column_major;
    double* out;
    Index out_row, out_col;
};

// GCC takes the lanes of a gathered load for ones that may be read uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The four rhs elements from p on (rhs columns one after another, or `step` apart).
#define LOAD_LANES(v, p)                                                  \
    if constexpr (CONTIGUOUS) {                                           \
        std::memcpy(&(v), (p), sizeof(v));                                \
    } else {                                                              \
        (v) = Lanes{(p)[0], (p)[step], (p)[2 * step], (p)[3 * step]};     \
    }

// BLOCKS groups of four result columns from column c0 of row r; `split` adds the even and odd
// steps of the peeled depth apart, as Eigen's one-packet path does.
template <Index BLOCKS, bool CONTIGUOUS>
[[gnu::always_inline]] inline void lane_blocks(const Args& a, Index r, Index c0, bool split) {
    const Index step = a.rhs.col;
    const double* l = a.lhs.data + r * a.lhs.row;
    const double* b = a.rhs.data + c0 * step;
    Lanes even[BLOCKS] = {}, odd[BLOCKS] = {};
    Index k = 0;
    if (split) {
        for (const Index peeled = a.depth & ~(PEEL - 1); k < peeled; k += 2) {
            const double x0 = l[k * a.lhs.col], x1 = l[(k + 1) * a.lhs.col];
            const Lanes l0 = {x0, x0, x0, x0}, l1 = {x1, x1, x1, x1};
            const double* b0 = b + k * a.rhs.row;
            const double* b1 = b0 + a.rhs.row;
            #pragma GCC unroll 4
            for (Index j = 0; j < BLOCKS; ++j) {
                Lanes v0, v1;
                LOAD_LANES(v0, b0 + j * LANES * step)
                LOAD_LANES(v1, b1 + j * LANES * step)
                even[j] += l0 * v0;
                odd[j] += l1 * v1;
            }
        }
        #pragma GCC unroll 4
        for (Index j = 0; j < BLOCKS; ++j) even[j] += odd[j];
    }
    for (; k < a.depth; ++k) {
        const double x = l[k * a.lhs.col];
        const Lanes lk = {x, x, x, x};
        const double* bk = b + k * a.rhs.row;
        #pragma GCC unroll 4
        for (Index j = 0; j < BLOCKS; ++j) {
            Lanes v;
            LOAD_LANES(v, bk + j * LANES * step)
            even[j] += lk * v;
        }
    }
    double* o = a.out + r * a.out_row + c0 * a.out_col;
    #pragma GCC unroll 4
    for (Index j = 0; j < BLOCKS; ++j) {
        #pragma GCC unroll 4
        for (Index i = 0; i < LANES; ++i) o[(j * LANES + i) * a.out_col] = even[j][i];
    }
}
// ROWS rows from r0 on times BLOCKS groups of four columns from c0 on, each element added up in
// depth order: the tile's accumulators stay in registers and share every load.
template <Index ROWS, Index BLOCKS, bool CONTIGUOUS>
[[gnu::always_inline]] inline void tile(const Args& a, Index r0, Index c0) {
    const Index step = a.rhs.col;
    const double* l = a.lhs.data + r0 * a.lhs.row;
    const double* b = a.rhs.data + c0 * step;
    Lanes acc[ROWS][BLOCKS] = {};
    for (Index k = 0; k < a.depth; ++k) {
        const double* bk = b + k * a.rhs.row;
        Lanes v[BLOCKS];
        #pragma GCC unroll 4
        for (Index j = 0; j < BLOCKS; ++j) {
            LOAD_LANES(v[j], bk + j * LANES * step)
        }
        const double* lk = l + k * a.lhs.col;
        #pragma GCC unroll 4
        for (Index i = 0; i < ROWS; ++i) {
            const double x = lk[i * a.lhs.row];
            const Lanes li = {x, x, x, x};
            #pragma GCC unroll 4
            for (Index j = 0; j < BLOCKS; ++j) acc[i][j] += li * v[j];
        }
    }
    #pragma GCC unroll 4
    for (Index i = 0; i < ROWS; ++i) {
        double* o = a.out + (r0 + i) * a.out_row + c0 * a.out_col;
        #pragma GCC unroll 4
        for (Index j = 0; j < BLOCKS; ++j) {
            #pragma GCC unroll 4
            for (Index e = 0; e < LANES; ++e) o[(j * LANES + e) * a.out_col] = acc[i][j][e];
        }
    }
}

#undef LOAD_LANES
#pragma GCC diagnostic pop

// Result column c of GROUPS groups of four rows from r0 on, the rows in the lanes; `split` as
// above. Each group adds up in its own accumulators, so the groups' additions overlap instead
// of waiting for one another.
template <Index GROUPS>
[[gnu::always_inline]] inline void lane_rows(const Args& a, Index r0, Index c, bool split) {
    const double* l = a.lhs.data + r0 * a.lhs.row;
    const double* b = a.rhs.data + c * a.rhs.col;
    const Index lr = a.lhs.row, group = LANES * lr;
    Lanes even[GROUPS] = {}, odd[GROUPS] = {};
    Index k = 0;
    if (split) {
        for (const Index peeled = a.depth & ~(PEEL - 1); k < peeled; k += 2) {
            const double* l0 = l + k * a.lhs.col;
            const double* l1 = l0 + a.lhs.col;
            const double x0 = b[k * a.rhs.row], x1 = b[(k + 1) * a.rhs.row];
            #pragma GCC unroll 4
            for (Index g = 0; g < GROUPS; ++g) {
                const double* p0 = l0 + g * group;
                const double* p1 = l1 + g * group;
                even[g] += Lanes{p0[0], p0[lr], p0[2 * lr], p0[3 * lr]} * Lanes{x0, x0, x0, x0};
                odd[g] += Lanes{p1[0], p1[lr], p1[2 * lr], p1[3 * lr]} * Lanes{x1, x1, x1, x1};
            }
        }
        #pragma GCC unroll 4
        for (Index g = 0; g < GROUPS; ++g) even[g] += odd[g];
    }
    for (; k < a.depth; ++k) {
        const double* lk = l + k * a.lhs.col;
        const double x = b[k * a.rhs.row];
        #pragma GCC unroll 4
        for (Index g = 0; g < GROUPS; ++g) {
            const double* p = lk + g * group;
            even[g] += Lanes{p[0], p[lr], p[2 * lr], p[3 * lr]} * Lanes{x, x, x, x};
        }
    }
    #pragma GCC unroll 4
    for (Index g = 0; g < GROUPS; ++g) {
        double* o = a.out + (r0 + g * LANES) * a.out_row + c * a.out_col;
        #pragma GCC unroll 4
        for (Index i = 0; i < LANES; ++i) o[i * a.out_row] = even[g][i];
    }
}

[[gnu::always_inline]] inline double one_element(const Args& a, Index r, Index c, bool split) {
    const double* l = a.lhs.data + r * a.lhs.row;
    const double* b = a.rhs.data + c * a.rhs.col;
    double even = 0.0, odd = 0.0;
    Index k = 0;
    if (split) {
        for (const Index peeled = a.depth & ~(PEEL - 1); k < peeled; k += 2) {
            even += l[k * a.lhs.col] * b[k * a.rhs.row];
            odd += l[(k + 1) * a.lhs.col] * b[(k + 1) * a.rhs.row];
        }
        even += odd;
    }
    for (; k < a.depth; ++k) even += l[k * a.lhs.col] * b[k * a.rhs.row];
    return even;
}

template <bool CONTIGUOUS>
[[gnu::always_inline]] inline void kernel(const Args& a) {
    const Index rows4 = a.rows / 4 * 4, cols4 = a.cols / 4 * 4;
    // Rows of whole groups of four, never one of Eigen's one-packet pairs, in tiles of four.
    constexpr Index TILE_BLOCKS = 3;
    for (Index r = 0; r < rows4; r += 4) {
        Index c = 0;
        for (; c + TILE_BLOCKS * LANES <= cols4; c += TILE_BLOCKS * LANES) tile<4, TILE_BLOCKS, CONTIGUOUS>(a, r, c);
        switch ((cols4 - c) / LANES) {
            case 2: tile<4, 2, CONTIGUOUS>(a, r, c); break;
            case 1: tile<4, 1, CONTIGUOUS>(a, r, c); break;
            default: break;
        }
    }
    for (Index r = rows4; r < a.rows; ++r) {
        // Column-major: Eigen's kernel rows are the result's rows, so a pair of rows is split
        // over the columns of whole groups of four.
        const bool split_row = a.column_major && in_one_packet_pair(r, a.rows);
        Index c = 0;
        for (; c + MAX_BLOCKS * LANES <= cols4; c += MAX_BLOCKS * LANES) {
            lane_blocks<MAX_BLOCKS, CONTIGUOUS>(a, r, c, split_row);
        }
        switch ((cols4 - c) / LANES) {
            case 3: lane_blocks<3, CONTIGUOUS>(a, r, c, split_row); break;
            case 2: lane_blocks<2, CONTIGUOUS>(a, r, c, split_row); break;
            case 1: lane_blocks<1, CONTIGUOUS>(a, r, c, split_row); break;
            default: break;
        }
    }
    // The remaining columns, four rows at a time. Row-major: Eigen's kernel rows are the
    // result's columns, so a pair of columns is split over the rows of whole groups of four.
    for (Index c = cols4; c < a.cols; ++c) {
        const bool split_column = !a.column_major && in_one_packet_pair(c, a.cols);
        constexpr Index GROUPS = 4;
        Index r = 0;
        for (; r + GROUPS * LANES <= rows4; r += GROUPS * LANES) lane_rows<GROUPS>(a, r, c, split_column);
        switch ((rows4 - r) / LANES) {
            case 3: lane_rows<3>(a, r, c, split_column); break;
            case 2: lane_rows<2>(a, r, c, split_column); break;
            case 1: lane_rows<1>(a, r, c, split_column); break;
            default: break;
        }
        for (Index r = rows4; r < a.rows; ++r) a.out[r * a.out_row + c * a.out_col] = one_element(a, r, c, false);
    }
}

[[gnu::target("avx")]] void kernel_avx(const Args& a) {
    if (a.rhs.col == 1) {
        kernel<true>(a);
    } else {
        kernel<false>(a);
    }
}

void kernel_baseline(const Args& a) {
    if (a.rhs.col == 1) {
        kernel<true>(a);
    } else {
        kernel<false>(a);
    }
}

}  // namespace

void batch_product_kernel(StridedMatrix lhs, StridedMatrix rhs, Index rows, Index cols, Index depth,
                          bool column_major, double* out, Index out_row, Index out_col) {
    static const bool avx = __builtin_cpu_supports("avx");
    const Args a{lhs, rhs, rows, cols, depth, column_major, out, out_row, out_col};
    if (avx) {
        kernel_avx(a);
    } else {
        kernel_baseline(a);
    }
}

}  // namespace quvenor::capacity::learners
