#include "backend/capacity/learners/tree_builder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <utility>

#include "core/parallel.hpp"

namespace quvenor::capacity::learners {

namespace {

// A node whose values span no more than this is constant in that attribute.
constexpr double FEATURE_THRESHOLD = 1e-7;
// A node of at most this impurity is pure.
constexpr double EPSILON = std::numeric_limits<double>::epsilon();

// The largest float not above `t`: for every float x, x <= t exactly when x <= it.
float float_at_or_below(double t) {
    float f = static_cast<float>(t);
    if (static_cast<double>(f) > t) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    return f;
}

// The first of `values` (in order) equal to `zero`: which of +0 and -0 a running
// std::min or std::max over them would have kept.
float first_zero(const float* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (values[i] == 0.0f) return values[i];
    }
    return 0.0f;
}

void normalise(std::vector<double>& decrease, double root_size) {
    double total = 0.0;
    for (double& d : decrease) {
        d /= root_size;
        total += d;
    }
    if (total > 0.0) {
        for (double& d : decrease) d /= total;
    }
}

// Rows transposed a block of this many at a time (a block's rows stay in the cache while each of
// their attributes is written out), a range of blocks per processor.
constexpr std::size_t TRANSPOSED_ROWS = 2048;

}  // namespace

FloatRows float_columns(std::span<const float> rows, std::size_t n_features) {
    FloatRows columns(rows.size());
    if (n_features == 0) return columns;
    const std::size_t n = rows.size() / n_features;
    core::parallel_ranges(n, 16 * TRANSPOSED_ROWS, [&](std::size_t first, std::size_t last) {
        for (std::size_t block = first; block < last; block += TRANSPOSED_ROWS) {
            const std::size_t block_end = std::min(last, block + TRANSPOSED_ROWS);
            for (std::size_t f = 0; f < n_features; ++f) {
                float* out = columns.data() + f * n;
                for (std::size_t g = block; g < block_end; ++g) out[g] = rows[g * n_features + f];
            }
        }
    });
    return columns;
}

TreeBuilder::TreeBuilder(std::span<const float> xf, std::span<const int> y, std::size_t n_features,
                         std::size_t n_classes, const RoutedRows* routed, std::span<const float> xcols,
                         std::size_t column_rows)
    : xf_(xf), xcols_(xcols), column_rows_(column_rows), y_(y), routed_rows_(routed), n_(y.size()), n_features_(n_features),
      max_features_(std::max<std::size_t>(1, static_cast<std::size_t>(std::sqrt(static_cast<double>(n_features))))),
      together_(max_features_ > 1 ? std::min(max_features_, MAX_TOGETHER) : 0), samples_(n_), classes_(n_),
      routed_(routed != nullptr ? routed->rows : 0), values_(std::max<std::size_t>(together_, 2), core::LargeVector<float>(n_)),
      counts_(n_classes, 0), left_counts_(n_classes, 0), lane_counts_(LANES * n_classes, 0),
      best_left_counts_(n_classes, 0),
      // A count of at most 2^26 squares to at most 2^52, and so does a sum of such squares of
      // counts that add up to at most 2^26: every partial sum is then an exact integer.
      inherit_counts_(n_ <= (std::size_t{1} << 26)) {}

void TreeBuilder::build(std::uint32_t seed, bool keep_nodes, bool training_leaves, GrownTree& out) {
    rng_.seed(seed);
    std::iota(samples_.begin(), samples_.end(), 0);
    std::copy(y_.begin(), y_.end(), classes_.begin());
    std::iota(routed_.begin(), routed_.end(), 0u);
    features_.resize(n_features_);
    std::iota(features_.begin(), features_.end(), 0);
    nodes_.clear();
    ExtraTreesClassifier::Tree& tree = out.tree;
    tree.leaf_class.clear();
    tree.leaf_share.clear();
    tree.leaf_end.clear();
    std::vector<double> decrease(n_features_, 0.0);
    out.leaf_of_routed.resize(routed_.size());

    stacked_classes_.clear();
    stacked_counts_.clear();
    stack_.assign(1, {0, n_, 0, routed_.size(), -1, 0});
    if (inherit_counts_) {
        // The root's counts, as a right child's are pushed: all of them, none left of a cut.
        count_classes(0, n_);
        std::fill(best_left_counts_.begin(), best_left_counts_.end(), 0);
        stack_.back().classes = push_counts(false);
        reset_counts();
    }
    while (!stack_.empty()) {
        const Pending node = stack_.back();
        stack_.pop_back();
        const auto id = static_cast<std::int32_t>(nodes_.size());
        if (node.parent >= 0) nodes_[static_cast<std::size_t>(node.parent)].other = id;
        const double size = static_cast<double>(node.end - node.start);
        if (inherit_counts_) {
            pop_counts(node.classes);
        } else {
            count_classes(node.start, node.end);
        }
        const double impurity = node_impurity(size);
        const Split split =
            node.end - node.start >= 2 && impurity > EPSILON ? find_split(node.start, node.end) : Split{};
        if (split.feature < 0) {
            const auto leaf = static_cast<std::int32_t>(tree.leaf_end.size());
            // The rows of a leaf are read no more: their class entries take the leaf's number.
            if (training_leaves) {
                std::fill(classes_.begin() + static_cast<std::ptrdiff_t>(node.start),
                          classes_.begin() + static_cast<std::ptrdiff_t>(node.end), leaf);
            }
            for (std::size_t i = node.routed_start; i < node.routed_end; ++i) out.leaf_of_routed[routed_[i]] = leaf;
            add_leaf(tree, size);
            continue;
        }
        const std::size_t middle = partition(node.start, node.end, split.threshold);
        const std::size_t routed_middle = partition_routed(node.routed_start, node.routed_end,
                                                           static_cast<std::size_t>(split.feature), split.threshold);
        // The cut's figures as the best candidate found them: its rows left of the cut are
        // those the partition moved to the left.
        const auto n_l = static_cast<double>(best_left_);
        const double n_r = size - n_l;
        decrease[static_cast<std::size_t>(split.feature)] +=
            size * impurity - n_l * best_gini_left_ - n_r * best_gini_right_;
        nodes_.push_back({split.threshold, split.feature, -1});
        stack_.push_back({middle, node.end, routed_middle, node.routed_end, id, 0});
        if (inherit_counts_) stack_.back().classes = push_counts(false);
        stack_.push_back({node.start, middle, node.routed_start, routed_middle, -1, 0});
        if (inherit_counts_) stack_.back().classes = push_counts(true);
        reset_counts();
    }
    normalise(decrease, static_cast<double>(n_));

    tree.importances = std::move(decrease);
    if (keep_nodes) {
        // A forest keeps many deep trees: no slack capacity.
        tree.nodes.assign(nodes_.begin(), nodes_.end());
        tree.leaf_class.shrink_to_fit();
        tree.leaf_share.shrink_to_fit();
        tree.leaf_end.shrink_to_fit();
    } else {
        tree.nodes.clear();
    }
    if (training_leaves) {
        out.leaf_of_row.resize(n_);
        for (std::size_t i = 0; i < n_; ++i) out.leaf_of_row[static_cast<std::size_t>(samples_[i])] = classes_[i];
    } else {
        out.leaf_of_row.clear();
    }
}

// Gini impurity of the rows counted in counts_.
double TreeBuilder::node_impurity(double size) const {
    double sq = 0.0;
    for (std::int32_t c : touched_) {
        const auto count = static_cast<double>(counts_[static_cast<std::size_t>(c)]);
        sq += count * count;
    }
    return 1.0 - sq / (size * size);
}

// Gini impurities of the two children of a cut whose left rows are counted in left_counts_.
std::pair<double, double> TreeBuilder::child_impurities(double n_l, double n_r) const {
    double sq_left = 0.0, sq_right = 0.0;
    for (std::int32_t c : touched_) {
        const auto l = static_cast<double>(left_counts_[static_cast<std::size_t>(c)]);
        const auto r = static_cast<double>(counts_[static_cast<std::size_t>(c)]) - l;
        sq_left += l * l;
        sq_right += r * r;
    }
    return {1.0 - sq_left / (n_l * n_l), 1.0 - sq_right / (n_r * n_r)};
}

void TreeBuilder::count_classes(std::size_t start, std::size_t end) {
    for (std::size_t i = start; i < end; ++i) {
        const auto c = static_cast<std::size_t>(classes_[i]);
        if (counts_[c]++ == 0) touched_.push_back(static_cast<std::int32_t>(c));
    }
}

// Pushes the class counts of the node's left child (its rows left of the best cut) or right
// child onto the count stack, classes in the node's order, absent ones left out, and returns
// how many entries that took. The stack's top entries are then always those of the next
// pending node.
std::size_t TreeBuilder::push_counts(bool left) {
    const std::size_t before = stacked_classes_.size();
    for (std::int32_t c : touched_) {
        const auto at = static_cast<std::size_t>(c);
        const std::int64_t count = left ? best_left_counts_[at] : counts_[at] - best_left_counts_[at];
        if (count == 0) continue;
        stacked_classes_.push_back(c);
        stacked_counts_.push_back(count);
    }
    return stacked_classes_.size() - before;
}

// The top `entries` entries of the count stack, taken off it into counts_ and touched_.
void TreeBuilder::pop_counts(std::size_t entries) {
    const std::size_t first = stacked_classes_.size() - entries;
    for (std::size_t e = first; e < stacked_classes_.size(); ++e) {
        const std::int32_t c = stacked_classes_[e];
        counts_[static_cast<std::size_t>(c)] = stacked_counts_[e];
        touched_.push_back(c);
    }
    stacked_classes_.resize(first);
    stacked_counts_.resize(first);
}

void TreeBuilder::reset_counts() {
    for (std::int32_t c : touched_) counts_[static_cast<std::size_t>(c)] = 0;
    touched_.clear();
}

void TreeBuilder::add_leaf(ExtraTreesClassifier::Tree& tree, double size) {
    const auto leaf = static_cast<std::int32_t>(tree.leaf_end.size());
    std::sort(touched_.begin(), touched_.end());
    for (std::int32_t c : touched_) {
        tree.leaf_class.push_back(c);
        tree.leaf_share.push_back(static_cast<double>(counts_[static_cast<std::size_t>(c)]) / size);
    }
    tree.leaf_end.push_back(static_cast<std::int32_t>(tree.leaf_class.size()));
    nodes_.push_back({0.0f, -1, leaf});
    reset_counts();
}

// Moves the rows whose value (in the best candidate's buffer) is at most `cut` to the front of
// the range and returns the end of that part, in place and without branches (the cut is as good
// as random): each row is swapped with the first row of the right part so far. The order of the
// rows within a part changes nothing the tree is grown from (counts, minima and maxima).
std::size_t TreeBuilder::partition(std::size_t start, std::size_t end, float cut) {
    const float* values = values_[best_].data();
    std::size_t left = start;
    for (std::size_t i = start; i < end; ++i) {
        const std::int32_t sample = samples_[i], cls = classes_[i];
        const bool goes_left = values[i] <= cut;
        samples_[i] = samples_[left];
        classes_[i] = classes_[left];
        samples_[left] = sample;
        classes_[left] = cls;
        left += goes_left;
    }
    return left;
}

// The same for the node's routed rows, by their values of `feature`: the comparison a
// prediction makes at this node.
std::size_t TreeBuilder::partition_routed(std::size_t start, std::size_t end, std::size_t feature, float cut) {
    if (start == end) return start;
    const bool by_column = end - start >= column_rows_ && !routed_rows_->columns.empty();
    const float* column = by_column ? routed_rows_->columns.data() + feature * routed_rows_->rows
                                    : routed_rows_->values.data() + feature;
    const std::size_t stride = by_column ? 1 : n_features_;
    std::uint32_t* routed = routed_.data();
    std::size_t left = start;
    for (std::size_t i = start; i < end; ++i) {
        if (i + PREFETCH < end) __builtin_prefetch(column + routed[i + PREFETCH] * stride);
        const std::uint32_t row = routed[i];
        const bool goes_left = column[row * stride] <= cut;
        routed[i] = routed[left];
        routed[left] = row;
        left += goes_left;
    }
    return left;
}

// Candidate attributes in random order, constant ones skipped, until max_features of them have
// been cut once each; the cut with the lowest weighted child impurity wins, and its values stay
// in values_[best_]. Once a cut leaves both children pure (a weighted impurity of 0, which no
// later cut can undercut), the later candidates are still drawn and their constancy checked,
// since that decides the draws, but no longer counted.
TreeBuilder::Split TreeBuilder::find_split(std::size_t start, std::size_t end) {
    Split best;
    double best_proxy = -std::numeric_limits<double>::infinity();
    std::size_t remaining = n_features_;
    std::size_t evaluated = 0;
    const std::size_t ready = end - start >= TOGETHER_ROWS ? gather_together(start, end, remaining) : 0;
    for (std::size_t q = 0; q < ready; ++q) {
        ++evaluated;
        if (best_proxy == 0.0) continue;
        consider(q, together_features_[q], together_lo_[q], together_hi_[q], together_draws_[q], start, end, best,
                 best_proxy);
    }
    while (remaining > 0 && evaluated < max_features_) {
        const auto j = static_cast<std::size_t>(rng_.random_interval(remaining - 1));
        --remaining;
        std::swap(features_[j], features_[remaining]);
        const std::int32_t feature = features_[remaining];
        // A buffer other than the best candidate's.
        const std::size_t buffer = best.feature >= 0 && best_ == 0 ? 1 : 0;
        const auto [lo, hi] = gather(start, end, static_cast<std::size_t>(feature), values_[buffer].data());
        if (static_cast<double>(hi) <= static_cast<double>(lo) + FEATURE_THRESHOLD) continue;
        ++evaluated;
        const double draw = rng_.random_sample();
        if (best_proxy != 0.0) consider(buffer, feature, lo, hi, draw, start, end, best, best_proxy);
    }
    return best;
}

// The first `together_` candidates of a node, gathered in one pass over its rows, where one at a
// time would load each row once per candidate. Their draws come before their values are seen:
// a pick and a cut's draw for each, as one candidate after another draws them when none is
// constant. So when one is constant, the generator and the candidate order are put back and 0
// is returned (the candidates are then taken one at a time); otherwise the candidates' values
// are in values_[0..together_), their features, minima, maxima and draws beside, and
// `remaining` counts the features left to pick.
std::size_t TreeBuilder::gather_together(std::size_t start, std::size_t end, std::size_t& remaining) {
    if (together_ == 0) return 0;
    saved_rng_ = rng_;
    saved_features_.assign(features_.begin(), features_.end());
    std::size_t left = remaining;
    for (std::size_t q = 0; q < together_; ++q) {
        const auto j = static_cast<std::size_t>(rng_.random_interval(left - 1));
        --left;
        std::swap(features_[j], features_[left]);
        together_features_[q] = features_[left];
        together_draws_[q] = rng_.random_sample();
    }
    if (end - start >= column_rows_ && !xcols_.empty()) {
        gather_together_values<true>(start, end);
    } else {
        gather_together_values<false>(start, end);
    }
    for (std::size_t q = 0; q < together_; ++q) {
        if (static_cast<double>(together_hi_[q]) <= static_cast<double>(together_lo_[q]) + FEATURE_THRESHOLD) {
            rng_ = saved_rng_;
            std::copy(saved_features_.begin(), saved_features_.end(), features_.begin());
            return 0;
        }
    }
    remaining = left;
    return together_;
}

template <bool BY_COLUMN>
void TreeBuilder::gather_together_values(std::size_t start, std::size_t end) {
    switch (together_) {
        case 2: gather_columns<2, BY_COLUMN>(start, end); break;
        case 3: gather_columns<3, BY_COLUMN>(start, end); break;
        default: gather_columns<4, BY_COLUMN>(start, end); break;
    }
}

// values_[q] = the node's values of together_features_[q], with their running minimum and
// maximum in row order (of +0 and -0 the first met is kept); BY_COLUMN reads them from the copy
// attribute by attribute.
template <std::size_t COUNT, bool BY_COLUMN>
void TreeBuilder::gather_columns(std::size_t start, std::size_t end) {
    const std::int32_t* rows = samples_.data();
    // The value of row g, attribute f is at x[g * row_step + f * column_step].
    const float* x = BY_COLUMN ? xcols_.data() : xf_.data();
    const std::size_t row_step = BY_COLUMN ? 1 : n_features_;
    const std::size_t column_step = BY_COLUMN ? n_ : 1;
    const float* column[COUNT];
    float* values[COUNT];
    float lo[COUNT], hi[COUNT];
    const std::size_t first_row = static_cast<std::size_t>(rows[start]) * row_step;
    std::size_t low = n_features_, high = 0;
    for (std::size_t q = 0; q < COUNT; ++q) {
        const auto feature = static_cast<std::size_t>(together_features_[q]);
        low = std::min(low, feature);
        high = std::max(high, feature);
        column[q] = x + feature * column_step;
        values[q] = values_[q].data();
        lo[q] = hi[q] = column[q][first_row];
    }
    for (std::size_t i = start; i < end; ++i) {
        if (i + PREFETCH < end) {
            const std::size_t ahead = static_cast<std::size_t>(rows[i + PREFETCH]) * row_step;
            if constexpr (BY_COLUMN) {
                #pragma GCC unroll 4
                for (std::size_t q = 0; q < COUNT; ++q) __builtin_prefetch(column[q] + ahead);
            } else {
                __builtin_prefetch(x + ahead + low);
                __builtin_prefetch(x + ahead + high);
            }
        }
        const std::size_t row = static_cast<std::size_t>(rows[i]) * row_step;
        #pragma GCC unroll 4
        for (std::size_t q = 0; q < COUNT; ++q) {
            const float v = column[q][row];
            values[q][i] = v;
            lo[q] = std::min(lo[q], v);
            hi[q] = std::max(hi[q], v);
        }
    }
    for (std::size_t q = 0; q < COUNT; ++q) {
        together_lo_[q] = lo[q];
        together_hi_[q] = hi[q];
    }
}

// Copies the node's values of `feature` into `values` and returns their minimum and maximum, as
// a running std::min and std::max in row order would find them (the values are never NaN; of +0
// and -0 the first met is kept). Four running pairs, so that each row waits for its load only.
std::pair<float, float> TreeBuilder::gather(std::size_t start, std::size_t end, std::size_t feature, float* values) {
    const bool by_column = end - start >= column_rows_ && !xcols_.empty();
    const float* column = by_column ? xcols_.data() + feature * n_ : xf_.data() + feature;
    const std::size_t stride = by_column ? 1 : n_features_;
    const std::int32_t* rows = samples_.data();
    float lo[LANES], hi[LANES];
    #pragma GCC unroll 4
    for (std::size_t l = 0; l < LANES; ++l) {
        lo[l] = hi[l] = column[static_cast<std::size_t>(rows[start]) * stride];
    }
    std::size_t i = start;
    for (; i + LANES <= end; i += LANES) {
        if (i + PREFETCH + LANES <= end) {
            #pragma GCC unroll 4
            for (std::size_t l = 0; l < LANES; ++l) {
                __builtin_prefetch(column + static_cast<std::size_t>(rows[i + PREFETCH + l]) * stride);
            }
        }
        #pragma GCC unroll 4
        for (std::size_t l = 0; l < LANES; ++l) {
            const float v = column[static_cast<std::size_t>(rows[i + l]) * stride];
            values[i + l] = v;
            lo[l] = std::min(lo[l], v);
            hi[l] = std::max(hi[l], v);
        }
    }
    for (; i < end; ++i) {
        const float v = column[static_cast<std::size_t>(rows[i]) * stride];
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

// A candidate whose values are in values_[buffer]: cut at lo + (hi - lo) * draw (lo where that
// rounds to hi), scored by the weighted impurity of its children, kept with its figures when it
// beats the best.
void TreeBuilder::consider(std::size_t buffer, std::int32_t feature, float lo, float hi, double draw,
                           std::size_t start, std::size_t end, Split& best, double& best_proxy) {
    double threshold = static_cast<double>(lo) + (static_cast<double>(hi) - static_cast<double>(lo)) * draw;
    if (threshold == static_cast<double>(hi)) threshold = lo;
    const float cut = float_at_or_below(threshold);
    const std::int64_t left = count_left(start, end, cut, values_[buffer].data());
    const auto n_l = static_cast<double>(left);
    const double n_r = static_cast<double>(end - start) - n_l;
    const auto [gini_left, gini_right] = child_impurities(n_l, n_r);
    const double proxy = -n_r * gini_right - n_l * gini_left;
    if (proxy > best_proxy) {
        best_proxy = proxy;
        best = {feature, cut};
        best_ = buffer;
        best_left_ = left;
        best_gini_left_ = gini_left;
        best_gini_right_ = gini_right;
        for (std::int32_t c : touched_) {
            best_left_counts_[static_cast<std::size_t>(c)] = left_counts_[static_cast<std::size_t>(c)];
        }
    }
}

namespace {

typedef float Floats __attribute__((vector_size(32)));
typedef std::int32_t Ints __attribute__((vector_size(32)));
constexpr std::size_t WIDTH = 8;
// Nodes of at most this many classes are counted eight rows at a time, unless they have fewer
// than SMALL_NODE rows, which are counted one by one.
constexpr std::size_t WIDE_CLASSES = 4;
constexpr std::size_t SMALL_NODE = 64;

// counted[j] = the rows of [0, n) of class touched[j] whose value is at most `cut`, eight rows at
// a time: each lane keeps a tally per class (the counts are whole numbers, so any order gives them).
template <std::size_t CLASSES>
[[gnu::always_inline]] inline void count_wide(const float* values, const std::int32_t* classes, std::size_t n,
                                              float cut, const std::int32_t* touched, std::int64_t* counted) {
    const Floats cuts = Floats{} + cut;
    Ints tallies[CLASSES] = {};
    std::size_t i = 0;
    for (; i + WIDTH <= n; i += WIDTH) {
        Floats v;
        Ints c;
        std::memcpy(&v, values + i, sizeof(v));
        std::memcpy(&c, classes + i, sizeof(c));
        const Ints left = v <= cuts;  // -1 where the row goes left
        #pragma GCC unroll 4
        for (std::size_t j = 0; j < CLASSES; ++j) tallies[j] -= left & (c == touched[j]);
    }
    for (std::size_t j = 0; j < CLASSES; ++j) {
        std::int64_t total = 0;
        for (std::size_t l = 0; l < WIDTH; ++l) total += tallies[j][l];
        for (std::size_t r = i; r < n; ++r) total += classes[r] == touched[j] && values[r] <= cut;
        counted[j] = total;
    }
}

template <std::size_t CLASSES>
[[gnu::target("avx2")]] void count_wide_avx2(const float* values, const std::int32_t* classes, std::size_t n,
                                             float cut, const std::int32_t* touched, std::int64_t* counted) {
    count_wide<CLASSES>(values, classes, n, cut, touched, counted);
}

template <std::size_t CLASSES>
void count_wide_baseline(const float* values, const std::int32_t* classes, std::size_t n, float cut,
                         const std::int32_t* touched, std::int64_t* counted) {
    count_wide<CLASSES>(values, classes, n, cut, touched, counted);
}

template <std::size_t CLASSES>
void count_wide_here(const float* values, const std::int32_t* classes, std::size_t n, float cut,
                     const std::int32_t* touched, std::int64_t* counted) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        count_wide_avx2<CLASSES>(values, classes, n, cut, touched, counted);
    } else {
        count_wide_baseline<CLASSES>(values, classes, n, cut, touched, counted);
    }
}

}  // namespace

// Counts the node's rows whose value is at most `cut` into left_counts_ by class and returns
// their number. A small node's rows are counted one by one, a node of a few classes eight rows
// at a time; otherwise rows are counted in four interleaved tallies, so that successive rows of one class do not wait for
// each other's count.
std::int64_t TreeBuilder::count_left(std::size_t start, std::size_t end, float cut, const float* values) {
    const std::size_t k = counts_.size();
    const std::int32_t* classes = classes_.data();
    if (end - start < SMALL_NODE) {
        for (std::int32_t c : touched_) left_counts_[static_cast<std::size_t>(c)] = 0;
        std::int64_t n_left = 0;
        for (std::size_t i = start; i < end; ++i) {
            const bool left = values[i] <= cut;
            left_counts_[static_cast<std::size_t>(classes[i])] += left;
            n_left += left;
        }
        return n_left;
    }
    if (touched_.size() <= WIDE_CLASSES) {
        std::int64_t counted[WIDE_CLASSES] = {};
        const float* v = values + start;
        const std::int32_t* c = classes + start;
        const std::size_t n = end - start;
        switch (touched_.size()) {
            case 1: count_wide_here<1>(v, c, n, cut, touched_.data(), counted); break;
            case 2: count_wide_here<2>(v, c, n, cut, touched_.data(), counted); break;
            case 3: count_wide_here<3>(v, c, n, cut, touched_.data(), counted); break;
            default: count_wide_here<4>(v, c, n, cut, touched_.data(), counted); break;
        }
        std::int64_t n_left = 0;
        for (std::size_t j = 0; j < touched_.size(); ++j) {
            left_counts_[static_cast<std::size_t>(touched_[j])] = counted[j];
            n_left += counted[j];
        }
        return n_left;
    }
    std::int64_t* lanes = lane_counts_.data();
    std::size_t i = start;
    for (; i + LANES <= end; i += LANES) {
        #pragma GCC unroll 4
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

}  // namespace quvenor::capacity::learners
