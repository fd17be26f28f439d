#include "backend/capacity/learners/extra_trees.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <numeric>
#include <utility>

#include "backend/capacity/learners/parallel.hpp"
#include "core/errors.hpp"
#include "core/rng.hpp"

namespace quvenor::capacity::learners {

namespace {

// A node whose values span no more than this is constant in that attribute.
constexpr double FEATURE_THRESHOLD = 1e-7;
// A node of at most this impurity is pure.
constexpr double EPSILON = std::numeric_limits<double>::epsilon();

// A value as the trees compare it; NaN and values beyond float range are refused.
float as_float(double v) {
    if (std::isnan(v)) throw core::ValueError("Input X contains NaN.");
    const auto value = static_cast<float>(v);
    if (!std::isfinite(value)) {
        throw core::ValueError("Input X contains infinity or a value too large for dtype('float32').");
    }
    return value;
}

// The attribute values as `float`, row by row: the cell of row r, attribute f is at r * cols + f.
// A node's candidate attributes of one row then mostly share a cache line, which the first
// candidate's pass has brought in.
std::vector<float> float_rows(const FeaturesView& X) {
    const auto cols = static_cast<std::size_t>(X.cols());
    std::vector<float> xf(static_cast<std::size_t>(X.rows()) * cols);
    for (Eigen::Index r = 0; r < X.rows(); ++r) {
        float* row = xf.data() + static_cast<std::size_t>(r) * cols;
        for (Eigen::Index f = 0; f < X.cols(); ++f) row[f] = as_float(X(r, f));
    }
    return xf;
}

// The largest float not above `t`: for every float x, x <= t exactly when x <= it.
float float_at_or_below(double t) {
    float f = static_cast<float>(t);
    if (static_cast<double>(f) > t) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    return f;
}

struct Split {
    std::int32_t feature = -1;
    float threshold = 0.0f;
};

// The first of `values` (in order) equal to `zero`: which of +0 and -0 a running
// std::min or std::max over them would have kept.
float first_zero(const float* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (values[i] == 0.0f) return values[i];
    }
    return 0.0f;
}

// Grows one tree depth first. The rows of a node are a range of `samples_`, with their classes
// alongside in `classes_`; a candidate cut gathers the node's values of its attribute once and
// then works on them in order. With `leaf_of_row`, the leaf every training row ends in is
// recorded as well: a row goes down the tree by the same comparisons of the same floats that
// predicting it would make.
class TreeBuilder {
public:
    TreeBuilder(const std::vector<float>& xf, const std::vector<int>& y, std::size_t n_features,
                std::size_t n_classes, std::uint32_t seed)
        : xf_(xf), n_(y.size()), n_features_(n_features),
          max_features_(std::max<std::size_t>(1, static_cast<std::size_t>(std::sqrt(static_cast<double>(n_features))))),
          rng_(seed), samples_(n_), classes_(y.begin(), y.end()), values_(n_), best_values_(n_),
          counts_(n_classes, 0), left_counts_(n_classes, 0), lane_counts_(LANES * n_classes, 0) {}

    ExtraTreesClassifier::Tree build(std::vector<std::int32_t>* leaf_of_row = nullptr) {
        ExtraTreesClassifier::Tree tree;
        std::iota(samples_.begin(), samples_.end(), 0);
        features_.resize(n_features_);
        std::iota(features_.begin(), features_.end(), 0);
        std::vector<double> decrease(n_features_, 0.0);

        struct Pending {
            std::size_t start, end;
            std::int32_t parent;  // the split whose right child this is; -1 otherwise
        };
        std::vector<Pending> stack{{0, n_, -1}};
        while (!stack.empty()) {
            const Pending node = stack.back();
            stack.pop_back();
            const auto id = static_cast<std::int32_t>(tree.nodes.size());
            if (node.parent >= 0) tree.nodes[static_cast<std::size_t>(node.parent)].other = id;
            const double size = static_cast<double>(node.end - node.start);
            count_classes(node.start, node.end);
            const double impurity = node_impurity(size);
            const Split split =
                node.end - node.start >= 2 && impurity > EPSILON ? find_split(node.start, node.end) : Split{};
            if (split.feature < 0) {
                // The rows of a leaf are read no more: their class entries take the leaf's number.
                if (leaf_of_row != nullptr) {
                    std::fill(classes_.begin() + static_cast<std::ptrdiff_t>(node.start),
                              classes_.begin() + static_cast<std::ptrdiff_t>(node.end),
                              static_cast<std::int32_t>(tree.leaf_end.size()));
                }
                add_leaf(tree, size);
                continue;
            }
            const std::size_t middle = partition(node.start, node.end, split.threshold);
            for (std::size_t i = node.start; i < middle; ++i) ++left_counts_[static_cast<std::size_t>(classes_[i])];
            const double n_l = static_cast<double>(middle - node.start);
            const double n_r = size - n_l;
            const auto [gini_left, gini_right] = child_impurities(n_l, n_r);
            decrease[static_cast<std::size_t>(split.feature)] +=
                size * impurity - n_l * gini_left - n_r * gini_right;
            reset_counts();
            tree.nodes.push_back({split.threshold, split.feature, -1});
            stack.push_back({middle, node.end, id});
            stack.push_back({node.start, middle, -1});
        }
        normalise(decrease, static_cast<double>(n_));
        tree.importances = std::move(decrease);
        if (leaf_of_row != nullptr) {
            // The value scratch goes before the row map is made, so the map adds no memory.
            values_ = {};
            best_values_ = {};
            leaf_of_row->resize(n_);
            for (std::size_t i = 0; i < n_; ++i) {
                (*leaf_of_row)[static_cast<std::size_t>(samples_[i])] = classes_[i];
            }
        }
        // A forest keeps many deep trees: no slack capacity.
        tree.nodes.shrink_to_fit();
        tree.leaf_class.shrink_to_fit();
        tree.leaf_share.shrink_to_fit();
        tree.leaf_end.shrink_to_fit();
        return tree;
    }

private:
    // Gini impurity of the rows counted in counts_.
    double node_impurity(double size) const {
        double sq = 0.0;
        for (std::int32_t c : touched_) {
            const auto count = static_cast<double>(counts_[static_cast<std::size_t>(c)]);
            sq += count * count;
        }
        return 1.0 - sq / (size * size);
    }

    // Gini impurities of the two children of a cut whose left rows are counted in
    // left_counts_ (reset on the way).
    std::pair<double, double> child_impurities(double n_l, double n_r) {
        double sq_left = 0.0, sq_right = 0.0;
        for (std::int32_t c : touched_) {
            const auto l = static_cast<double>(left_counts_[static_cast<std::size_t>(c)]);
            const auto r = static_cast<double>(counts_[static_cast<std::size_t>(c)]) - l;
            sq_left += l * l;
            sq_right += r * r;
            left_counts_[static_cast<std::size_t>(c)] = 0;
        }
        return {1.0 - sq_left / (n_l * n_l), 1.0 - sq_right / (n_r * n_r)};
    }

    static void normalise(std::vector<double>& decrease, double root_size) {
        double total = 0.0;
        for (double& d : decrease) {
            d /= root_size;
            total += d;
        }
        if (total > 0.0) {
            for (double& d : decrease) d /= total;
        }
    }

    void count_classes(std::size_t start, std::size_t end) {
        for (std::size_t i = start; i < end; ++i) {
            const auto c = static_cast<std::size_t>(classes_[i]);
            if (counts_[c]++ == 0) touched_.push_back(static_cast<std::int32_t>(c));
        }
    }

    void reset_counts() {
        for (std::int32_t c : touched_) counts_[static_cast<std::size_t>(c)] = 0;
        touched_.clear();
    }

    void add_leaf(ExtraTreesClassifier::Tree& tree, double size) {
        const auto leaf = static_cast<std::int32_t>(tree.leaf_end.size());
        std::sort(touched_.begin(), touched_.end());
        for (std::int32_t c : touched_) {
            tree.leaf_class.push_back(c);
            tree.leaf_share.push_back(static_cast<double>(counts_[static_cast<std::size_t>(c)]) / size);
        }
        tree.leaf_end.push_back(static_cast<std::int32_t>(tree.leaf_class.size()));
        tree.nodes.push_back({0.0f, -1, leaf});
        reset_counts();
    }

    // Moves the rows whose value (in best_values_) is at most `cut` to the front of the range and
    // returns the end of that part, in place and without branches (the cut is as good as random):
    // each row is swapped with the first row of the right part so far. The order of the rows
    // within a part changes nothing the tree is grown from (counts, minima and maxima).
    std::size_t partition(std::size_t start, std::size_t end, float cut) {
        std::size_t left = start;
        for (std::size_t i = start; i < end; ++i) {
            const std::int32_t sample = samples_[i], cls = classes_[i];
            const bool goes_left = best_values_[i] <= cut;
            samples_[i] = samples_[left];
            classes_[i] = classes_[left];
            samples_[left] = sample;
            classes_[left] = cls;
            left += goes_left;
        }
        return left;
    }

    // Candidate attributes in random order, constant ones skipped, until max_features of them
    // have been cut once each; the cut with the lowest weighted child impurity wins, and its
    // values stay in best_values_.
    Split find_split(std::size_t start, std::size_t end) {
        Split best;
        double best_proxy = -std::numeric_limits<double>::infinity();
        const double size = static_cast<double>(end - start);
        std::size_t remaining = n_features_;
        std::size_t evaluated = 0;
        while (remaining > 0 && evaluated < max_features_) {
            const auto j = static_cast<std::size_t>(rng_.random_interval(remaining - 1));
            --remaining;
            std::swap(features_[j], features_[remaining]);
            const std::int32_t feature = features_[remaining];
            auto [lo, hi] = gather(start, end, static_cast<std::size_t>(feature));
            if (static_cast<double>(hi) <= static_cast<double>(lo) + FEATURE_THRESHOLD) continue;
            ++evaluated;
            double threshold = static_cast<double>(lo) +
                               (static_cast<double>(hi) - static_cast<double>(lo)) * rng_.random_sample();
            if (threshold == static_cast<double>(hi)) threshold = lo;
            const float cut = float_at_or_below(threshold);
            const double n_l = static_cast<double>(count_left(start, end, cut));
            const double n_r = size - n_l;
            const auto [gini_left, gini_right] = child_impurities(n_l, n_r);
            const double proxy = -n_r * gini_right - n_l * gini_left;
            if (proxy > best_proxy) {
                best_proxy = proxy;
                best = {feature, cut};
                std::swap(values_, best_values_);
            }
        }
        return best;
    }

    // Copies the node's values of `feature` into values_ and returns their minimum and maximum,
    // as a running std::min and std::max in row order would find them (the values are never
    // NaN; of +0 and -0 the first met is kept). Four running pairs, so that each row waits for
    // its load only.
    std::pair<float, float> gather(std::size_t start, std::size_t end, std::size_t feature) {
        const float* column = xf_.data() + feature;
        const std::int32_t* rows = samples_.data();
        float* values = values_.data();
        float lo[LANES], hi[LANES];
        for (std::size_t l = 0; l < LANES; ++l) {
            lo[l] = hi[l] = column[static_cast<std::size_t>(rows[start]) * n_features_];
        }
        std::size_t i = start;
        for (; i + LANES <= end; i += LANES) {
            if (i + PREFETCH + LANES <= end) {
                for (std::size_t l = 0; l < LANES; ++l) {
                    __builtin_prefetch(column + static_cast<std::size_t>(rows[i + PREFETCH + l]) * n_features_);
                }
            }
            for (std::size_t l = 0; l < LANES; ++l) {
                const float v = column[static_cast<std::size_t>(rows[i + l]) * n_features_];
                values[i + l] = v;
                lo[l] = std::min(lo[l], v);
                hi[l] = std::max(hi[l], v);
            }
        }
        for (; i < end; ++i) {
            const float v = column[static_cast<std::size_t>(rows[i]) * n_features_];
            values[i] = v;
            lo[0] = std::min(lo[0], v);
            hi[0] = std::max(hi[0], v);
        }
        for (std::size_t l = 1; l < LANES; ++l) {
            lo[0] = std::min(lo[0], lo[l]);
            hi[0] = std::max(hi[0], hi[l]);
        }
        if (lo[0] == 0.0f) lo[0] = first_zero(values + start, end - start);
        if (hi[0] == 0.0f) hi[0] = first_zero(values + start, end - start);
        return {lo[0], hi[0]};
    }

    // Counts the node's rows whose value (in values_) is at most `cut` into left_counts_ by
    // class and returns their number. Rows are counted in four interleaved tallies, so that
    // successive rows of one class do not wait for each other's count.
    std::int64_t count_left(std::size_t start, std::size_t end, float cut) {
        const std::size_t k = counts_.size();
        const float* values = values_.data();
        const std::int32_t* classes = classes_.data();
        std::int64_t* lanes = lane_counts_.data();
        std::size_t i = start;
        for (; i + LANES <= end; i += LANES) {
            for (std::size_t l = 0; l < LANES; ++l) {
                lanes[l * k + static_cast<std::size_t>(classes[i + l])] += values[i + l] <= cut;
            }
        }
        for (; i < end; ++i) lanes[static_cast<std::size_t>(classes[i])] += values[i] <= cut;
        std::int64_t n_left = 0;
        for (std::int32_t c : touched_) {
            std::int64_t left = 0;
            for (std::size_t l = 0; l < LANES; ++l) {
                left += lanes[l * k + static_cast<std::size_t>(c)];
                lanes[l * k + static_cast<std::size_t>(c)] = 0;
            }
            left_counts_[static_cast<std::size_t>(c)] = left;
            n_left += left;
        }
        return n_left;
    }

    static constexpr std::size_t LANES = 4;
    static constexpr std::size_t PREFETCH = 32;

    const std::vector<float>& xf_;
    std::size_t n_;
    std::size_t n_features_;
    std::size_t max_features_;
    core::rng::RandomState rng_;
    std::vector<std::int32_t> samples_;
    std::vector<std::int32_t> classes_;
    std::vector<float> values_;       // the node's values of the candidate being cut
    std::vector<float> best_values_;  // the node's values of the best candidate so far
    std::vector<std::int32_t> features_;
    std::vector<std::int64_t> counts_;
    std::vector<std::int64_t> left_counts_;
    std::vector<std::int64_t> lane_counts_;  // LANES tallies of count_left, k classes each
    std::vector<std::int32_t> touched_;
};


// The mean importances of the trees that split, normalised to sum to 1, summed in tree order.
class ImportanceTotal {
public:
    explicit ImportanceTotal(std::size_t features) : sum_(features, 0.0) {}

    void add(const ExtraTreesClassifier::Tree& tree) {
        if (tree.nodes.size() <= 1) return;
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

// A grown tree, with the leaf of every training row when the training rows are predicted.
struct Grown {
    ExtraTreesClassifier::Tree tree;
    std::vector<std::int32_t> leaf_of_row;
};

// Grows `trees` trees and applies each to `blocks` blocks of rows on several threads, with at
// most `window` trees grown or growing at once. A block takes the trees strictly in tree order,
// so every row's sums are added as one tree after another would add them; a tree is released
// (after `retire`, called in tree order) once every block has taken it. Threads that would wait
// for the oldest tree of the window grow or apply what is ready instead, so no thread idles at
// the end of a group of trees.
class TreePipeline {
public:
    TreePipeline(std::size_t trees, std::size_t blocks, std::size_t window)
        : trees_(trees), window_(std::max<std::size_t>(1, window)), slots_(window_), ready_(window_, 0),
          taken_(window_, 0), next_tree_(blocks, 0), busy_(blocks, false) {}

    template <typename Grow, typename Apply, typename Retire>
    void run(unsigned threads, Grow grow, Apply apply, Retire retire) {
        parallel_for(std::max(1u, threads), threads, [&](std::size_t) { work(grow, apply, retire); });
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
    void work(Grow& grow, Apply& apply, Retire& retire) {
        std::unique_lock lock(mutex_);
        while (!failure_ && retired_ < trees_) {
            const Task task = next_task();
            if (task.kind == Task::NONE) {
                changed_.wait(lock);
                continue;
            }
            lock.unlock();
            try {
                if (task.kind == Task::GROW) {
                    Grown tree;
                    grow(task.tree, tree);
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
                slots_[retired_ % window_] = Grown{};
                taken_[retired_ % window_] = 0;
                ++retired_;
            }
            changed_.notify_all();
        }
    }

    std::size_t trees_, window_;
    std::vector<Grown> slots_;         // tree t in slot t % window
    std::vector<std::size_t> ready_;   // per slot: 1 + the tree grown into it
    std::vector<std::size_t> taken_;   // per slot: the blocks that have taken its tree
    std::vector<std::size_t> next_tree_;  // per block: the next tree it takes
    std::vector<bool> busy_;
    std::size_t started_ = 0, retired_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::exception_ptr failure_;
};

// What growing the trees needs: the values as float rows, the class of every row and one
// seed per tree.
struct ExtraTreesClassifier::Growth {
    std::vector<float> xf;
    ClassIndex labels;
    std::vector<std::int64_t> seeds;
    std::size_t features = 0;

    Tree grow(std::size_t t, std::vector<std::int32_t>* leaf_of_row = nullptr) const {
        return TreeBuilder(xf, labels.index, features, labels.classes.size(), static_cast<std::uint32_t>(seeds[t]))
            .build(leaf_of_row);
    }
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
    parallel_for(trees.size(), threads_, [&](std::size_t t) { trees[t] = growth.grow(t); });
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
    for (Eigen::Index r = 0; r < X.rows(); ++r) {
        for (Eigen::Index f = 0; f < X.cols(); ++f) as_float(X(r, f));
    }
}

std::vector<double> ExtraTreesClassifier::predict(const FeaturesView& X) const {
    if (trees_.empty()) throw core::ValueError("This ExtraTreesClassifier instance is not fitted yet.");
    check_float_rows(X, n_features_);
    const auto n = static_cast<std::size_t>(X.rows());
    std::vector<double> predictions(n);
    const std::size_t k = classes_.size();
    const std::size_t block = block_rows(k);
    parallel_for((n + block - 1) / block, threads_, [&](std::size_t b) {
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
    std::vector<bool> is_X(sets.size());
    for (std::size_t s = 0; s < sets.size(); ++s) {
        is_X[s] = sets[s].data() == X.data() && sets[s].rows() == X.rows() && sets[s].cols() == X.cols() &&
                  sets[s].outerStride() == X.outerStride();
    }
    if (inputs_read) inputs_read();

    // Blocks of rows of every set: (set, first row, last row).
    struct Block {
        std::size_t set, first, last;
    };
    std::vector<Block> blocks;
    std::vector<std::vector<double>> sums(sets.size());
    const std::size_t block = block_rows(k);
    for (std::size_t s = 0; s < sets.size(); ++s) {
        const auto n = static_cast<std::size_t>(sets[s].rows());
        sums[s].assign(n * k, 0.0);
        for (std::size_t first = 0; first < n; first += block) blocks.push_back({s, first, std::min(n, first + block)});
    }
    const unsigned threads = threads_ == 0 ? processors() : threads_;
    const bool any_X = std::find(is_X.begin(), is_X.end(), true) != is_X.end();
    ImportanceTotal importances(growth.features);
    const auto apply = [&](const Block& bl, const Grown& tree) {
        double* block_sums = sums[bl.set].data() + bl.first * k;
        if (is_X[bl.set]) {
            for (std::size_t r = bl.first; r < bl.last; ++r) {
                add_leaf_share(tree.tree, static_cast<std::size_t>(tree.leaf_of_row[r]), block_sums + (r - bl.first) * k);
            }
        } else {
            add_leaf_shares(tree.tree, sets[bl.set], bl.first, bl.last, block_sums, k);
        }
    };
    TreePipeline pipeline(growth.seeds.size(), blocks.size(), threads);
    pipeline.run(
        threads, [&](std::size_t t, Grown& tree) { tree.tree = growth.grow(t, any_X ? &tree.leaf_of_row : nullptr); },
        [&](std::size_t b, const Grown& tree) { apply(blocks[b], tree); },
        [&](const Grown& tree) { importances.add(tree.tree); });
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
