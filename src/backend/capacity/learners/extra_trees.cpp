#include "backend/capacity/learners/extra_trees.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <thread>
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

// The attribute values as `float`, column by column: the cell of row r, attribute f is at f * n + r.
std::vector<float> float_columns(const FeaturesView& X) {
    const auto n = static_cast<std::size_t>(X.rows());
    std::vector<float> xf(n * static_cast<std::size_t>(X.cols()));
    for (Eigen::Index r = 0; r < X.rows(); ++r) {
        for (Eigen::Index f = 0; f < X.cols(); ++f) {
            xf[static_cast<std::size_t>(f) * n + static_cast<std::size_t>(r)] = as_float(X(r, f));
        }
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

// Grows one tree depth first. The rows of a node are a range of `samples_`, with their classes
// alongside in `classes_`; a candidate cut gathers the node's values of its attribute once and
// then works on them in order.
class TreeBuilder {
public:
    TreeBuilder(const std::vector<float>& xf, const std::vector<int>& y, std::size_t n_features,
                std::size_t n_classes, std::uint32_t seed)
        : xf_(xf), n_(y.size()), n_features_(n_features),
          max_features_(std::max<std::size_t>(1, static_cast<std::size_t>(std::sqrt(static_cast<double>(n_features))))),
          rng_(seed), samples_(n_), classes_(y.begin(), y.end()), values_(n_), best_values_(n_),
          counts_(n_classes, 0), left_counts_(n_classes, 0) {}

    ExtraTreesClassifier::Tree build() {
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
            const float* column = xf_.data() + static_cast<std::size_t>(feature) * n_;
            float lo = column[samples_[start]], hi = lo;
            for (std::size_t i = start; i < end; ++i) {
                const float v = column[samples_[i]];
                values_[i] = v;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            if (static_cast<double>(hi) <= static_cast<double>(lo) + FEATURE_THRESHOLD) continue;
            ++evaluated;
            double threshold = static_cast<double>(lo) +
                               (static_cast<double>(hi) - static_cast<double>(lo)) * rng_.random_sample();
            if (threshold == static_cast<double>(hi)) threshold = lo;
            const float cut = float_at_or_below(threshold);
            std::int64_t n_left = 0;
            for (std::size_t i = start; i < end; ++i) {
                const bool goes_left = values_[i] <= cut;
                left_counts_[static_cast<std::size_t>(classes_[i])] += goes_left;
                n_left += goes_left;
            }
            const double n_l = static_cast<double>(n_left);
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

// Adds the leaf shares of `tree` for the rows [first, last) to `sums`, which holds k class sums
// per row from row `first` on; value(r, f) is attribute f of row r as the float it compares.
template <typename Value>
void add_leaf_shares(const ExtraTreesClassifier::Tree& tree, Value value, std::size_t first, std::size_t last,
                     double* sums, std::size_t k) {
    for (std::size_t r = first; r < last; ++r) {
        std::size_t node = 0;
        while (tree.nodes[node].feature >= 0) {
            const auto& split = tree.nodes[node];
            node = value(r, static_cast<std::size_t>(split.feature)) <= split.threshold
                       ? node + 1
                       : static_cast<std::size_t>(split.other);
        }
        const auto leaf = static_cast<std::size_t>(tree.nodes[node].other);
        const std::size_t begin = leaf == 0 ? 0 : static_cast<std::size_t>(tree.leaf_end[leaf - 1]);
        double* row_sums = sums + (r - first) * k;
        for (std::size_t e = begin; e < static_cast<std::size_t>(tree.leaf_end[leaf]); ++e) {
            row_sums[tree.leaf_class[e]] += tree.leaf_share[e];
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

// What growing the trees needs: the values as float columns, the class of every row and one
// seed per tree.
struct ExtraTreesClassifier::Growth {
    std::vector<float> xf;
    ClassIndex labels;
    std::vector<std::int64_t> seeds;
    std::size_t features = 0;

    Tree grow(std::size_t t) const {
        return TreeBuilder(xf, labels.index, features, labels.classes.size(), static_cast<std::uint32_t>(seeds[t]))
            .build();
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
    growth.xf = float_columns(X);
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
    // A set that is X itself is read from the growth's float columns, so X is no longer read.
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
    const unsigned threads = threads_ == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads_;
    ImportanceTotal importances(growth.features);
    std::vector<Tree> group;
    for (std::size_t first = 0; first < growth.seeds.size(); first += threads) {
        group.assign(std::min<std::size_t>(threads, growth.seeds.size() - first), Tree{});
        parallel_for(group.size(), threads, [&](std::size_t i) { group[i] = growth.grow(first + i); });
        for (const Tree& tree : group) importances.add(tree);
        parallel_for(blocks.size(), threads, [&](std::size_t b) {
            const Block& bl = blocks[b];
            double* block_sums = sums[bl.set].data() + bl.first * k;
            if (is_X[bl.set]) {
                const float* xf = growth.xf.data();
                const auto n = static_cast<std::size_t>(X.rows());
                const auto value = [&](std::size_t r, std::size_t f) { return xf[f * n + r]; };
                for (const Tree& tree : group) add_leaf_shares(tree, value, bl.first, bl.last, block_sums, k);
            } else {
                for (const Tree& tree : group) add_leaf_shares(tree, sets[bl.set], bl.first, bl.last, block_sums, k);
            }
        });
    }
    group.clear();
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
