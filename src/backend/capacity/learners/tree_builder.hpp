// Growing one extremely randomised tree of the forest, depth first, on the training rows as
// floats. The rows of other sets can be routed down the tree while it grows: each row of a node
// follows the node's cut as predicting it would, so it ends in the leaf a prediction would reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "backend/capacity/learners/extra_trees.hpp"
#include "core/large_buffer.hpp"
#include "core/rng.hpp"

namespace quvenor::capacity::learners {

// Rows of attribute values as floats. Trees read them in random order: huge pages spare the
// processor most of its page-table walks.
using FloatRows = core::LargeVector<float>;

// The same values attribute by attribute: the value of row g, attribute f is at
// columns[f * rows + g]. A large node reads one or a few attributes of rows that lie anywhere in
// the table; there, one attribute's values lie in far fewer cache lines than the rows do.
FloatRows float_columns(std::span<const float> rows, std::size_t n_features);

// The rows routed down a tree, as the floats a prediction compares (finite), row by row as the
// training rows are: the value of row g, attribute f is at values[g * n_features + f]. The rows
// of a small node are then read again, level after level, from the cache. `columns`, when not
// empty, holds the same values attribute by attribute (float_columns), read by large nodes.
struct RoutedRows {
    FloatRows values;
    std::size_t rows = 0;
    FloatRows columns;
};

// A grown tree and the leaf of every training row (when asked for) and of every routed row.
// Growing into one that held an earlier tree reuses its memory.
struct GrownTree {
    ExtraTreesClassifier::Tree tree;
    core::LargeVector<std::int32_t> leaf_of_row;
    core::LargeVector<std::int32_t> leaf_of_routed;
};

// One builder grows tree after tree on the same rows, its scratch kept from tree to tree.
// `xf`: the training rows' attributes as floats, row by row; `y`: their class indices; `routed`:
// the rows to route, if any; `xcols`, when not empty, the training rows attribute by attribute
// (float_columns). Nodes of at least `column_rows` rows read whichever copies attribute by
// attribute there are (of the training rows, of the routed rows); they hold the same floats, so
// the tree is the same either way. The builder reads its inputs until it is gone.
class TreeBuilder {
public:
    // Nodes of this many rows or more read the copies attribute by attribute.
    static constexpr std::size_t COLUMN_ROWS = 16384;

    TreeBuilder(std::span<const float> xf, std::span<const int> y, std::size_t n_features, std::size_t n_classes,
                const RoutedRows* routed = nullptr, std::span<const float> xcols = {},
                std::size_t column_rows = COLUMN_ROWS);

    // Grows the tree of `seed` into out.tree; its nodes only with `keep_nodes` (they are what a
    // later prediction walks), the training rows' leaves only with `training_leaves`, the
    // routed rows' leaves whenever there are routed rows.
    void build(std::uint32_t seed, bool keep_nodes, bool training_leaves, GrownTree& out);

private:
    struct Split {
        std::int32_t feature = -1;
        float threshold = 0.0f;
    };
    struct Pending {
        std::size_t start, end;                // the node's training rows in samples_
        std::size_t routed_start, routed_end;  // its routed rows in routed_
        std::int32_t parent;                   // the split whose right child this is; -1 otherwise
        std::size_t classes;                   // its class counts' entries on the count stack
    };

    double node_impurity(double size) const;
    std::pair<double, double> child_impurities(double n_l, double n_r) const;
    void count_classes(std::size_t start, std::size_t end);
    std::size_t push_counts(bool left);
    void pop_counts(std::size_t entries);
    void reset_counts();
    void add_leaf(ExtraTreesClassifier::Tree& tree, double size);
    std::size_t partition(std::size_t start, std::size_t end, float cut);
    std::size_t partition_routed(std::size_t start, std::size_t end, std::size_t feature, float cut);
    Split find_split(std::size_t start, std::size_t end);
    std::size_t gather_together(std::size_t start, std::size_t end, std::size_t& remaining);
    template <bool BY_COLUMN>
    void gather_together_values(std::size_t start, std::size_t end);
    template <std::size_t COUNT, bool BY_COLUMN>
    void gather_columns(std::size_t start, std::size_t end);
    std::pair<float, float> gather(std::size_t start, std::size_t end, std::size_t feature, float* values);
    void consider(std::size_t buffer, std::int32_t feature, float lo, float hi, double draw, std::size_t start,
                  std::size_t end, Split& best, double& best_proxy);
    std::int64_t count_left(std::size_t start, std::size_t end, float cut, const float* values);

    static constexpr std::size_t LANES = 4;
    static constexpr std::size_t PREFETCH = 32;
    // At most this many candidates are gathered together, from nodes of at least TOGETHER_ROWS rows.
    static constexpr std::size_t MAX_TOGETHER = 4;
    static constexpr std::size_t TOGETHER_ROWS = 256;

    std::span<const float> xf_;
    std::span<const float> xcols_;
    std::size_t column_rows_;
    std::span<const int> y_;
    const RoutedRows* routed_rows_;
    std::size_t n_;
    std::size_t n_features_;
    std::size_t max_features_;
    std::size_t together_;  // candidates gathered together: min(max_features, MAX_TOGETHER), or 0
    core::rng::RandomState rng_;
    core::rng::RandomState saved_rng_;
    core::LargeVector<std::int32_t> samples_;
    core::LargeVector<std::int32_t> classes_;
    core::LargeVector<std::uint32_t> routed_;
    // The node's values of candidates being cut, one buffer each; best_ holds the best so far.
    std::vector<core::LargeVector<float>> values_;
    std::size_t best_ = 0;
    std::int32_t together_features_[MAX_TOGETHER] = {};
    double together_draws_[MAX_TOGETHER] = {};
    float together_lo_[MAX_TOGETHER] = {}, together_hi_[MAX_TOGETHER] = {};
    std::vector<std::int32_t> features_;
    std::vector<std::int32_t> saved_features_;
    std::vector<std::int64_t> counts_;
    std::vector<std::int64_t> left_counts_;
    std::vector<std::int64_t> lane_counts_;  // LANES tallies of count_left, k classes each
    std::vector<std::int32_t> touched_;      // the node's classes, each once
    // The best candidate's figures: its rows left of the cut by class (for the classes in
    // touched_) and in all, and its children's impurities.
    std::vector<std::int64_t> best_left_counts_;
    std::int64_t best_left_ = 0;
    double best_gini_left_ = 0.0, best_gini_right_ = 0.0;
    // A node's class counts come from its parent's split, kept on a stack beside the pending
    // nodes (class and count of each class present), when every sum of squared counts is exact
    // in any order; otherwise they are counted from its rows.
    bool inherit_counts_;
    std::vector<std::int32_t> stacked_classes_;
    std::vector<std::int64_t> stacked_counts_;
    std::vector<Pending> stack_;
    std::vector<ExtraTreesClassifier::Node> nodes_;  // the tree as it grows
};

}  // namespace quvenor::capacity::learners
