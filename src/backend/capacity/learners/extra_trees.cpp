#include "backend/capacity/learners/extra_trees.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <numeric>
#include <optional>
#include <utility>

#include "backend/capacity/learners/tree_builder.hpp"
#include "core/errors.hpp"
#include "core/large_buffer.hpp"
#include "core/parallel.hpp"
#include "core/rng.hpp"

namespace quvenor::capacity::learners {

namespace {

// A value as the trees compare it; NaN and values beyond float range are refused.
float as_float(double v) {
    if (std::isnan(v)) throw core::ValueError("Input X contains NaN.");
    const auto value = static_cast<float>(v);
    if (!std::isfinite(value)) {
        throw core::ValueError("Input X contains infinity or a value too large for dtype('float32').");
    }
    return value;
}

// Rows converted a block of this many at a time, a block per processor.
constexpr std::size_t CONVERTED_ROWS = 16384;

// Converts every attribute value of `X` (row by row) with convert(r, f, value) on several threads,
// a block of rows each; a refused value is refused as a conversion in row order would refuse
// it: the first such value's error is raised.
template <typename Convert>
void convert_rows(const FeaturesView& X, Convert convert) {
    const auto rows = static_cast<std::size_t>(X.rows());
    const auto blocks = (rows + CONVERTED_ROWS - 1) / CONVERTED_ROWS;
    std::vector<std::size_t> first_bad(blocks, std::numeric_limits<std::size_t>::max());
    core::parallel_ranges(rows, CONVERTED_ROWS, [&](std::size_t first, std::size_t last) {
        for (std::size_t r = first; r < last; ++r) {
            for (Eigen::Index f = 0; f < X.cols(); ++f) {
                const double v = X(static_cast<Eigen::Index>(r), f);
                const auto value = static_cast<float>(v);
                if (!std::isfinite(value)) {
                    first_bad[first / CONVERTED_ROWS] = r * static_cast<std::size_t>(X.cols()) + static_cast<std::size_t>(f);
                    return;
                }
                convert(r, static_cast<std::size_t>(f), value);
            }
        }
    });
    for (const std::size_t bad : first_bad) {
        if (bad == std::numeric_limits<std::size_t>::max()) continue;
        const auto cols = static_cast<std::size_t>(X.cols());
        as_float(X(static_cast<Eigen::Index>(bad / cols), static_cast<Eigen::Index>(bad % cols)));
    }
}

// The attribute values as `float`, row by row from `out` on: the cell of row r, attribute f is at
// out[r * cols + f]. A node's candidate attributes of one row then mostly share a cache line.
void copy_float_rows(const FeaturesView& X, float* out) {
    const auto cols = static_cast<std::size_t>(X.cols());
    convert_rows(X, [&](std::size_t r, std::size_t f, float value) { out[r * cols + f] = value; });
}

FloatRows float_rows(const FeaturesView& X) {
    FloatRows xf(static_cast<std::size_t>(X.rows()) * static_cast<std::size_t>(X.cols()));
    copy_float_rows(X, xf.data());
    return xf;
}

// The mean importances of the trees that split, normalised to sum to 1, summed in tree order.
class ImportanceTotal {
public:
    explicit ImportanceTotal(std::size_t features) : sum_(features, 0.0) {}

    void add(const ExtraTreesClassifier::Tree& tree) {
        if (tree.leaf_end.size() <= 1) return;  // a single leaf: no split
        ++splitting_;
        for (std::size_t f = 0; f < sum_.size(); ++f) sum_[f] += tree.importances[f];
    }

    std::vector<double> mean() && {
        if (splitting_ > 0) {
            double total = 0.0;
            for (double& v : sum_) {
                v /= static_cast<double>(splitting_);
                total += v;
            }
            for (double& v : sum_) v /= total;
        }
        return std::move(sum_);
    }

private:
    std::vector<double> sum_;
    std::size_t splitting_ = 0;
};

// Rows go through the trees in blocks of this many, tree by tree, so that a tree stays in cache.
std::size_t block_rows(std::size_t classes) { return std::clamp<std::size_t>(65536 / classes, 16, 16384); }

// Adds the class shares of leaf `leaf` of `tree` to one row's class sums.
void add_leaf_share(const ExtraTreesClassifier::Tree& tree, std::size_t leaf, double* row_sums) {
    const std::size_t begin = leaf == 0 ? 0 : static_cast<std::size_t>(tree.leaf_end[leaf - 1]);
    for (std::size_t e = begin; e < static_cast<std::size_t>(tree.leaf_end[leaf]); ++e) {
        row_sums[tree.leaf_class[e]] += tree.leaf_share[e];
    }
}

// Adds the leaf shares of `tree` for the rows [first, last) to `sums`, which holds k class sums
// per row from row `first` on; value(r, f) is attribute f of row r as the float it compares.
// Sixteen rows go down the tree side by side, each a step at a time and without branches (a row
// at its leaf stays there), so that the loads of one row do not wait for those of another.
template <typename Value>
void add_leaf_shares(const ExtraTreesClassifier::Tree& tree, Value value, std::size_t first, std::size_t last,
                     double* sums, std::size_t k) {
    constexpr std::size_t WALKS = 16;
    const ExtraTreesClassifier::Node* nodes = tree.nodes.data();
    for (std::size_t r0 = first; r0 < last; r0 += WALKS) {
        const std::size_t walks = std::min(WALKS, last - r0);
        std::size_t at[WALKS] = {};
        for (std::size_t moved = 1; moved != 0;) {
            moved = 0;
            for (std::size_t w = 0; w < walks; ++w) {
                const ExtraTreesClassifier::Node& node = nodes[at[w]];
                const std::size_t split = node.feature >= 0;  // 0 at a leaf
                const std::size_t feature = static_cast<std::size_t>(node.feature) & (0 - split);
                const std::size_t left = value(r0 + w, feature) <= node.threshold;
                const std::size_t right = static_cast<std::size_t>(node.other);
                const std::size_t next = right + ((at[w] + 1 - right) & (0 - left));
                at[w] += (next - at[w]) & (0 - split);
                moved |= split;
            }
        }
        for (std::size_t w = 0; w < walks; ++w) {
            add_leaf_share(tree, static_cast<std::size_t>(nodes[at[w]].other), sums + (r0 + w - first) * k);
        }
    }
}

// The same for the rows of `X`: its doubles are read in place and compared as the floats they
// convert to (checked by `check_float_rows`), as a float copy would compare them.
void add_leaf_shares(const ExtraTreesClassifier::Tree& tree, const FeaturesView& X, std::size_t first,
                     std::size_t last, double* sums, std::size_t k) {
    const double* data = X.data();
    const auto stride = static_cast<std::size_t>(X.outerStride());
    add_leaf_shares(
        tree, [&](std::size_t r, std::size_t f) { return static_cast<float>(data[r * stride + f]); }, first, last,
        sums, k);
}

// The class of the largest mean share (sum / trees) of each of `rows` rows of `sums`.
void pick_classes(double* sums, std::size_t rows, std::size_t k, std::size_t trees,
                  const std::vector<double>& classes, double* predictions) {
    for (std::size_t i = 0; i < rows * k; ++i) sums[i] /= static_cast<double>(trees);
    for (std::size_t r = 0; r < rows; ++r) {
        const double* row_sums = sums + r * k;
        predictions[r] = classes[static_cast<std::size_t>(std::max_element(row_sums, row_sums + k) - row_sums)];
    }
}

// Above this many classes the class sums of all rows would outweigh the trees themselves.
constexpr std::size_t MAX_STREAMED_CLASSES = 64;

}  // namespace

// Grows `trees` trees and applies each to `blocks` blocks of rows on several threads, with at
// most `window` trees grown or growing at once. A block takes the trees strictly in tree order,
// so every row's sums are added as one tree after another would add them; a tree is released
// (after `retire`, called in tree order) once every block has taken it. Threads that would wait
// for the oldest tree of the window grow or apply what is ready instead, so no thread idles at
// the end of a group of trees. Thread w grows its trees by grow(w, tree, grown).
class TreePipeline {
public:
    TreePipeline(std::size_t trees, std::size_t blocks, std::size_t window)
        : trees_(trees), window_(std::max<std::size_t>(1, window)), slots_(window_), ready_(window_, 0),
          taken_(window_, 0), next_tree_(blocks, 0), busy_(blocks, false) {}

    template <typename Grow, typename Apply, typename Retire>
    void run(unsigned threads, Grow grow, Apply apply, Retire retire) {
        core::parallel_for(std::max(1u, threads), threads, [&](std::size_t w) { work(w, grow, apply, retire); });
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    // What a thread does next, chosen under the lock.
    struct Task {
        enum { NONE, GROW, APPLY } kind = NONE;
        std::size_t tree = 0, end = 0, block = 0;  // APPLY: trees [tree, end) to `block`
    };

    Task next_task() {
        // The block furthest behind that has a grown tree to take, so the oldest tree goes first;
        // it takes every grown tree it can.
        const std::size_t end = grown_end();
        std::size_t best = next_tree_.size();
        for (std::size_t b = 0; b < next_tree_.size(); ++b) {
            if (busy_[b] || next_tree_[b] >= end) continue;
            if (best == next_tree_.size() || next_tree_[b] < next_tree_[best]) best = b;
        }
        if (best < next_tree_.size()) {
            busy_[best] = true;
            return {Task::APPLY, next_tree_[best], end, best};
        }
        if (started_ < trees_ && started_ < retired_ + window_) return {Task::GROW, started_++, 0, 0};
        return {};
    }

    // One past the last tree of an unbroken run of grown trees from the oldest unretired one.
    std::size_t grown_end() const {
        std::size_t t = retired_;
        while (t < started_ && grown(t)) ++t;
        return t;
    }
    bool grown(std::size_t t) const { return ready_[t % window_] == t + 1; }

    template <typename Grow, typename Apply, typename Retire>
    void work(std::size_t worker, Grow& grow, Apply& apply, Retire& retire) {
        std::unique_lock lock(mutex_);
        while (!failure_ && retired_ < trees_) {
            const Task task = next_task();
            if (task.kind == Task::NONE) {
                changed_.wait(lock);
                continue;
            }
            // A tree grows into the memory of one that has left the window.
            GrownTree tree;
            if (task.kind == Task::GROW && !spare_.empty()) {
                tree = std::move(spare_.back());
                spare_.pop_back();
            }
            lock.unlock();
            try {
                if (task.kind == Task::GROW) {
                    grow(worker, task.tree, tree);
                    lock.lock();
                    slots_[task.tree % window_] = std::move(tree);
                    ready_[task.tree % window_] = task.tree + 1;
                } else {
                    for (std::size_t t = task.tree; t < task.end; ++t) apply(task.block, slots_[t % window_]);
                    lock.lock();
                    next_tree_[task.block] = task.end;
                    busy_[task.block] = false;
                    for (std::size_t t = task.tree; t < task.end; ++t) ++taken_[t % window_];
                }
            } catch (...) {
                if (!lock.owns_lock()) lock.lock();
                if (!failure_) failure_ = std::current_exception();
            }
            // Trees every block has taken leave the window, oldest first.
            while (retired_ < started_ && grown(retired_) && taken_[retired_ % window_] == next_tree_.size()) {
                retire(slots_[retired_ % window_]);
                spare_.push_back(std::move(slots_[retired_ % window_]));
                taken_[retired_ % window_] = 0;
                ++retired_;
            }
            changed_.notify_all();
        }
    }

    std::size_t trees_, window_;
    std::vector<GrownTree> slots_;     // tree t in slot t % window
    std::vector<GrownTree> spare_;     // trees that have left the window
    std::vector<std::size_t> ready_;   // per slot: 1 + the tree grown into it
    std::vector<std::size_t> taken_;   // per slot: the blocks that have taken its tree
    std::vector<std::size_t> next_tree_;  // per block: the next tree it takes
    std::vector<bool> busy_;
    std::size_t started_ = 0, retired_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::exception_ptr failure_;
};

// What growing the trees needs: the values as float rows (and, for the large nodes, attribute by
// attribute), the class of every row and one seed per tree.
struct ExtraTreesClassifier::Growth {
    FloatRows xf;
    FloatRows columns;
    ClassIndex labels;
    std::vector<std::int64_t> seeds;
    std::size_t features = 0;

    TreeBuilder builder(const RoutedRows* routed = nullptr) const {
        return TreeBuilder(xf, labels.index, features, labels.classes.size(), routed, columns);
    }
    std::uint32_t seed(std::size_t t) const { return static_cast<std::uint32_t>(seeds[t]); }
};

ExtraTreesClassifier::ExtraTreesClassifier(int n_estimators, unsigned threads)
    : n_estimators_(n_estimators), threads_(threads) {
    if (n_estimators <= 0) {
        throw core::ValueError("n_estimators must be greater than zero, got " +
                               std::to_string(n_estimators) + ".");
    }
}

ExtraTreesClassifier::Growth ExtraTreesClassifier::prepare(const FeaturesView& X, std::span<const double> y) const {
    check_samples(X);
    if (static_cast<std::size_t>(X.rows()) != y.size()) {
        throw core::ValueError("Found input variables with inconsistent numbers of samples: [" +
                               std::to_string(X.rows()) + ", " + std::to_string(y.size()) + "]");
    }
    check_finite_labels(y);
    Growth growth;
    growth.xf = float_rows(X);
    growth.labels = index_classes(y);
    core::rng::RandomState seeds_rng(0);
    growth.seeds = seeds_rng.randint(0, std::numeric_limits<std::int32_t>::max(),
                                     static_cast<std::size_t>(n_estimators_));
    growth.features = static_cast<std::size_t>(X.cols());
    return growth;
}

void ExtraTreesClassifier::fit(const FeaturesView& X, std::span<const double> y) {
    Growth growth = prepare(X, y);
    std::vector<Tree> trees(growth.seeds.size());
    core::parallel_for(trees.size(), threads_, [&](std::size_t t) {
        GrownTree grown;
        growth.builder().build(growth.seed(t), true, false, grown);
        trees[t] = std::move(grown.tree);
    });
    ImportanceTotal importances(growth.features);
    for (const Tree& tree : trees) importances.add(tree);
    classes_ = std::move(growth.labels.classes);
    trees_ = std::move(trees);
    importances_ = std::move(importances).mean();
    n_features_ = X.cols();
}

void ExtraTreesClassifier::check_float_rows(const FeaturesView& X, Eigen::Index n_features) const {
    check_samples(X);
    if (X.cols() != n_features) {
        throw core::ValueError("X has " + std::to_string(X.cols()) + " features, but ExtraTreesClassifier is expecting " +
                               std::to_string(n_features) + " features as input.");
    }
    convert_rows(X, [](std::size_t, std::size_t, float) {});
}

std::vector<double> ExtraTreesClassifier::predict(const FeaturesView& X) const {
    if (trees_.empty()) throw core::ValueError("This ExtraTreesClassifier instance is not fitted yet.");
    check_float_rows(X, n_features_);
    const auto n = static_cast<std::size_t>(X.rows());
    std::vector<double> predictions(n);
    const std::size_t k = classes_.size();
    const std::size_t block = block_rows(k);
    core::parallel_for((n + block - 1) / block, threads_, [&](std::size_t b) {
        const std::size_t first = b * block, last = std::min(n, first + block);
        std::vector<double> sums((last - first) * k, 0.0);
        for (const Tree& tree : trees_) add_leaf_shares(tree, X, first, last, sums.data(), k);
        pick_classes(sums.data(), last - first, k, trees_.size(), classes_, predictions.data() + first);
    });
    return predictions;
}

std::vector<std::vector<double>> ExtraTreesClassifier::fit_predict(const FeaturesView& X, std::span<const double> y,
                                                                   std::span<const FeaturesView> sets,
                                                                   const std::function<void()>& inputs_read) {
    trees_.clear();
    Growth growth = prepare(X, y);
    const std::size_t k = growth.labels.classes.size();
    for (const FeaturesView& set : sets) check_float_rows(set, X.cols());
    std::vector<std::vector<double>> predictions;
    if (k > MAX_STREAMED_CLASSES) {
        fit(X, y);
        for (const FeaturesView& set : sets) predictions.push_back(predict(set));
        trees_.clear();
        if (inputs_read) inputs_read();
        return predictions;
    }
    // A set that is X itself takes each tree's leaves from its growth, so X is no longer read.
    // The rows of the other sets are routed down each tree as it grows, set after set from
    // routed_first[s], so no tree is walked afterwards.
    std::vector<bool> is_X(sets.size());
    std::vector<std::size_t> routed_first(sets.size(), 0);
    std::vector<std::size_t> others;
    RoutedRows routed;
    for (std::size_t s = 0; s < sets.size(); ++s) {
        is_X[s] = sets[s].data() == X.data() && sets[s].rows() == X.rows() && sets[s].cols() == X.cols() &&
                  sets[s].outerStride() == X.outerStride();
        routed_first[s] = routed.rows;
        if (is_X[s]) continue;
        others.push_back(s);
        routed.rows += static_cast<std::size_t>(sets[s].rows());
    }
    routed.values.resize(routed.rows * growth.features);
    for (const std::size_t s : others) copy_float_rows(sets[s], routed.values.data() + routed_first[s] * growth.features);
    if (inputs_read) inputs_read();
    // The copies attribute by attribute, made once the inputs may have gone, for tables with
    // nodes large enough to read them.
    if (column_copies_ && growth.labels.index.size() >= TreeBuilder::COLUMN_ROWS) {
        growth.columns = float_columns(growth.xf, growth.features);
    }
    if (column_copies_ && routed.rows >= TreeBuilder::COLUMN_ROWS) {
        routed.columns = float_columns(routed.values, growth.features);
    }

    // Blocks of rows of every set: (set, first row, last row).
    struct Block {
        std::size_t set, first, last;
    };
    std::vector<Block> blocks;
    std::vector<core::LargeVector<double>> sums(sets.size());
    const std::size_t block = block_rows(k);
    for (std::size_t s = 0; s < sets.size(); ++s) {
        const auto n = static_cast<std::size_t>(sets[s].rows());
        sums[s].resize(n * k);
        for (std::size_t first = 0; first < n; first += block) blocks.push_back({s, first, std::min(n, first + block)});
    }
    const unsigned threads = threads_ == 0 ? core::processors() : threads_;
    const bool any_X = std::find(is_X.begin(), is_X.end(), true) != is_X.end();
    ImportanceTotal importances(growth.features);
    const auto apply = [&](const Block& bl, const GrownTree& tree) {
        double* block_sums = sums[bl.set].data() + bl.first * k;
        const std::int32_t* leaves =
            is_X[bl.set] ? tree.leaf_of_row.data() : tree.leaf_of_routed.data() + routed_first[bl.set];
        for (std::size_t r = bl.first; r < bl.last; ++r) {
            add_leaf_share(tree.tree, static_cast<std::size_t>(leaves[r]), block_sums + (r - bl.first) * k);
        }
    };
    // One builder per thread, made by its thread, keeps its scratch from tree to tree. Trees take
    // unequal times, and the window holds half as many trees again as there are threads, so that
    // the threads grow later trees while one grows a slow one instead of waiting for it to leave.
    std::vector<std::optional<TreeBuilder>> builders(threads);
    TreePipeline pipeline(growth.seeds.size(), blocks.size(), threads + threads / 2);
    pipeline.run(
        threads,
        [&](std::size_t worker, std::size_t t, GrownTree& tree) {
            if (!builders[worker]) builders[worker].emplace(growth.builder(&routed));
            builders[worker]->build(growth.seed(t), false, any_X, tree);
        },
        [&](std::size_t b, const GrownTree& tree) { apply(blocks[b], tree); },
        [&](const GrownTree& tree) { importances.add(tree.tree); });
    builders.clear();
    for (std::size_t s = 0; s < sets.size(); ++s) {
        predictions.emplace_back(static_cast<std::size_t>(sets[s].rows()));
        pick_classes(sums[s].data(), predictions[s].size(), k, growth.seeds.size(), growth.labels.classes,
                     predictions[s].data());
    }
    classes_ = std::move(growth.labels.classes);
    importances_ = std::move(importances).mean();
    n_features_ = X.cols();
    return predictions;
}

}  // namespace quvenor::capacity::learners
