// Matrix products of the perceptron's training batches, bit for bit as Eigen computes them, but
// faster: on a 32-row batch Eigen's general product spends most of its time packing operands
// and in a two-lane kernel. Every result element is the same sum in the same order as Eigen's:
// each element starts at zero and adds its depth's products in turn, except the pair of rows
// that Eigen's one-packet path takes (the two rows after the last whole group of four, for the
// columns of the whole groups of four), which adds the even and the odd steps of each group of
// eight in two accumulators, joins them and then adds the remaining steps. Shapes for which
// Eigen takes another road (a result of one row or column, tiny products, deep products that
// Eigen splits along the depth) are left to Eigen itself.
#pragma once

#include <type_traits>

#include <Eigen/Core>

namespace quvenor::capacity::learners {

// A read-only matrix by its element strides: element (r, c) is at data[r * row + c * col].
struct StridedMatrix {
    const double* data;
    Eigen::Index row, col;
};

// out(r, c) = sum over k of lhs(r, k) * rhs(k, c), in Eigen's order (see above) for a result
// that Eigen stores column by column (`column_major`: its kernel's rows are the result's rows)
// or row by row (its kernel's rows are the result's columns); out(r, c) is written at
// out[r * out_row + c * out_col].
void batch_product_kernel(StridedMatrix lhs, StridedMatrix rhs, Eigen::Index rows, Eigen::Index cols,
                          Eigen::Index depth, bool column_major, double* out, Eigen::Index out_row,
                          Eigen::Index out_col);

// Whether Eigen computes a product of this shape with its general blocked kernel over the whole
// depth at once, the road batch_product_kernel reproduces.
inline bool takes_blocked_kernel(Eigen::Index rows, Eigen::Index cols, Eigen::Index depth) {
    constexpr Eigen::Index COEFFICIENT_BASED_BELOW = 20;  // Eigen's EIGEN_GEMM_TO_COEFFBASED_THRESHOLD
    constexpr Eigen::Index WHOLE_DEPTH_UP_TO = 256;       // far below Eigen's depth block on any cache
    return rows > 1 && cols > 1 && depth > 0 && depth + rows + cols >= COEFFICIENT_BASED_BELOW &&
           depth <= WHOLE_DEPTH_UP_TO;
}

template <typename M>
StridedMatrix strided(const M& m) {
    return {m.data(), m.rowStride(), m.colStride()};
}

// `out` = lhs * rhs with the very doubles Eigen gives when it evaluates the product into its
// own result type, whatever the storage order of `out`.
template <typename Out, typename Lhs, typename Rhs>
void batch_product(const Lhs& lhs, const Rhs& rhs, Out& out) {
    using Result = typename Eigen::Product<Lhs, Rhs>::PlainObject;
    const Eigen::Index rows = lhs.rows(), cols = rhs.cols(), depth = lhs.cols();
    if (!takes_blocked_kernel(rows, cols, depth)) {
        if constexpr (std::is_same_v<Out, Result>) {
            out.noalias() = lhs * rhs;
        } else {
            out = Result(lhs * rhs);
        }
        return;
    }
    out.resize(rows, cols);
    batch_product_kernel(strided(lhs), strided(rhs), rows, cols, depth, !Result::IsRowMajor, out.data(),
                         out.rowStride(), out.colStride());
}

}  // namespace quvenor::capacity::learners
