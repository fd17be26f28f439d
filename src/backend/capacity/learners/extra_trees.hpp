// An extremely randomised trees classifier with the reference learner's defaults: 100 trees on
// all rows (no bootstrap), Gini impurity, no depth limit, at least 2 rows to split a node and 1
// per leaf, floor(sqrt(attributes)) candidate attributes per node, each cut at a threshold drawn
// uniformly in [min, max) of the node's values. Values are compared as `float`, so a value that
// is not finite as a `float` is a ValueError. One private generator, seeded with 0 at every fit,
// draws one seed per tree in tree order; the trees are then fitted on several threads, and every
// sum over the trees is taken in tree order, so the results do not depend on the thread count.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "backend/capacity/learners/classifier.hpp"

namespace quvenor::capacity::learners {

class ExtraTreesClassifier : public Classifier {
public:
    // `threads` 0: one per processor.
    explicit ExtraTreesClassifier(int n_estimators = 100, unsigned threads = 0);

    void fit(const FeaturesView& X, std::span<const double> y) override;
    // The class with the largest mean leaf share over the trees (lowest class on a tie).
    std::vector<double> predict(const FeaturesView& X) const override;

    // fit(X, y), then predict() of each of `sets`, with the same results and importances, but
    // without keeping the forest: at most one tree per thread is grown or growing at a time, each
    // is applied to the rows of every set (every row takes the trees in tree order) and then
    // released, so memory holds those trees and the class sums of the rows instead of all the
    // trees. Every set is checked before any tree grows. The classifier is left unfitted for
    // predict(). No tree is walked: a row of a set that is X itself takes the leaf it reached
    // while the tree grew, and the rows of the other sets go down each tree with the training
    // rows as it grows, each by the comparisons predicting it would make, to the leaf predicting
    // it would reach. `inputs_read`, when given, is called once every input is checked and read
    // no more (the forest holds its own float copies of X's rows and of the other sets' rows), so
    // the caller may release them then.
    std::vector<std::vector<double>> fit_predict(const FeaturesView& X, std::span<const double> y,
                                                 std::span<const FeaturesView> sets,
                                                 const std::function<void()>& inputs_read = {});
    // With column copies, fit_predict also holds its float copies of the rows attribute by
    // attribute (float_columns), which the large nodes read (TreeBuilder): the same trees,
    // faster, for twice the memory of the float copies. Off by default.
    void set_column_copies(bool on) { column_copies_ = on; }

    // Mean impurity decrease of each attribute over the trees that split at all, normalised to
    // sum to 1; all zero when no tree splits.
    const std::vector<double>& feature_importances() const { return importances_; }
    const std::vector<double>& classes() const { return classes_; }

    // One fitted tree, nodes in depth-first order: a node's left child is the next node.
    struct Node {
        float threshold;       // rows with value <= threshold go left
        std::int32_t feature;  // -1 for a leaf
        std::int32_t other;    // right child of a split; first share entry of a leaf
    };
    struct Tree {
        std::vector<Node> nodes;
        std::vector<std::int32_t> leaf_class;  // share entries of all leaves, leaf by leaf
        std::vector<double> leaf_share;
        std::vector<std::int32_t> leaf_end;    // per leaf: one past its last share entry
        std::vector<double> importances;       // impurity decrease per attribute, normalised
    };

private:
    struct Growth;
    Growth prepare(const FeaturesView& X, std::span<const double> y) const;
    // The ValueErrors of predict()'s input: no rows, another number of attributes, or a value
    // that is not finite as a `float`. The rows are then read in place, without a float copy.
    void check_float_rows(const FeaturesView& X, Eigen::Index n_features) const;

    int n_estimators_;
    unsigned threads_;
    bool column_copies_ = false;
    std::vector<double> classes_;
    std::vector<Tree> trees_;
    std::vector<double> importances_;
    Eigen::Index n_features_ = 0;
};

}  // namespace quvenor::capacity::learners
