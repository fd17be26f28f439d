#include "backend/capacity/learners/mlp.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <immintrin.h>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

#include "backend/capacity/learners/adam.hpp"
#include "backend/capacity/learners/batch_product.hpp"
#include "backend/capacity/learners/shuffled_batches.hpp"
#include "core/errors.hpp"
#include "core/rng.hpp"
#include "core/stop.hpp"

namespace quvenor::capacity::learners {

namespace {

constexpr double ALPHA = 1e-4;
constexpr double LEARNING_RATE = 0.001;
constexpr double TOL = 1e-4;
constexpr int MAX_ITER = 200;
constexpr int N_ITER_NO_CHANGE = 10;
constexpr Eigen::Index MAX_BATCH = 32;
// Rows predict() runs through the network at a time.
constexpr Eigen::Index PREDICT_BLOCK = 4096;

using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

void check_finite(double v) {
    if (std::isnan(v)) throw core::ValueError("Input X contains NaN.");
    if (std::isinf(v)) {
        throw core::ValueError("Input X contains infinity or a value too large for dtype('float64').");
    }
}

void check_finite(const FeaturesView& X) {
    for (Eigen::Index i = 0; i < X.size(); ++i) check_finite(X(i / X.cols(), i % X.cols()));
}

// Weights uniform in +-sqrt(6 / (fan_in + fan_out)), row by row, then the biases.
void glorot(core::rng::RandomState& rng, Matrix& w, Eigen::RowVectorXd& b, Eigen::Index fan_in,
            Eigen::Index fan_out) {
    const double bound = std::sqrt(6.0 / static_cast<double>(fan_in + fan_out));
    const auto weights = rng.uniform(-bound, bound, static_cast<std::size_t>(fan_in * fan_out));
    w = Eigen::Map<const Matrix>(weights.data(), fan_in, fan_out);
    const auto biases = rng.uniform(-bound, bound, static_cast<std::size_t>(fan_out));
    b = Eigen::Map<const Eigen::RowVectorXd>(biases.data(), fan_out);
}

void activate_output(Matrix& z) {
    if (z.cols() == 1) {
        z = z.unaryExpr([](double v) { return 1.0 / (1.0 + std::exp(-v)); });
        return;
    }
    for (Eigen::Index r = 0; r < z.rows(); ++r) {
        auto row = z.row(r);
        row.array() -= row.maxCoeff();
        row = row.array().exp().matrix();
        row /= row.sum();
    }
}

// out = max(in + b, 0) row by row as std::max(v, 0.0) gives it (a NaN or -0 stays), which is
// MAXPD with 0 first, without a branch per element.
void relu_of_sum(const Matrix& in, const Eigen::RowVectorXd& b, Matrix& out) {
    const __m128d zero = _mm_setzero_pd();
    const Eigen::Index cols = in.cols();
    for (Eigen::Index r = 0; r < in.rows(); ++r) {
        const double* x = in.data() + r * cols;
        double* y = out.data() + r * cols;
        Eigen::Index c = 0;
        for (; c + 2 <= cols; c += 2) {
            _mm_storeu_pd(y + c, _mm_max_pd(zero, _mm_add_pd(_mm_loadu_pd(x + c), _mm_loadu_pd(b.data() + c))));
        }
        for (; c < cols; ++c) y[c] = _mm_cvtsd_f64(_mm_max_sd(zero, _mm_set_sd(x[c] + b[c])));
    }
}

// Mean log-loss of the batch, probabilities clipped away from 0 and 1.
double log_loss(const Matrix& target, const Matrix& prob) {
    const double eps = std::numeric_limits<double>::epsilon();
    double total = 0.0;
    for (Eigen::Index r = 0; r < prob.rows(); ++r) {
        for (Eigen::Index c = 0; c < prob.cols(); ++c) {
            const double p = std::clamp(prob(r, c), eps, 1.0 - eps);
            const double y = target(r, c);
            if (y != 0.0) total += y * std::log(p);
            if (prob.cols() == 1 && y != 1.0) total += (1.0 - y) * std::log(1.0 - p);
        }
    }
    return -total / static_cast<double>(prob.rows());
}

// Adam's moments for one parameter array.
struct Moments {
    Matrix m, v;
    AdamScratch scratch;

    explicit Moments(Eigen::Index rows, Eigen::Index cols)
        : m(Matrix::Zero(rows, cols)), v(Matrix::Zero(rows, cols)) {}
};

// How a fit computes the terms that may meet subnormal numbers, chosen once for the fit: with
// `shortcuts`, by exact shortcuts around them (products of silent units skipped, squares that
// underflow counted as zeros, Adam's elements that may meet them taken apart); without, every term
// as it stands. The doubles are the same either way.
class Arithmetic {
public:
    explicit Arithmetic(bool shortcuts) : shortcuts_(shortcuts) {}

    // The batch's products x·w into `hidden_in`, finding the hidden units that are silent in the
    // batch: x·w + b is below zero for every row however the products and sums round, so their
    // activations are +0 without their products with subnormal weights, which take the slow path.
    // Only units with a nonzero weight of at most 2^-600 are looked at: with those weights zeroed
    // (in `w_forward_`), d = x·w as computed bounds the products as computed with them within
    // 2^-47 S M + 2^-499.9, for S the row's sum of |x| (held to 2^100) and M the unit's largest
    // other weight; so d + b + 2^-40 (S M + |b|) + 2^-499 <= 0 leaves no room for x·w + b to reach
    // zero. A silent unit's column holds d, or zeros when the products are taken once more for a
    // unit that is not silent: its activations are to be set to +0. Marks the silent units in
    // `silent` and returns whether there is one (never without shortcuts).
    bool hidden_products(const Matrix& xb, const Matrix& w, const Eigen::RowVectorXd& b, std::vector<char>& silent,
                         Matrix& hidden_in);

    // The squared norm of w. A weight below 2^-538 squares to +0, so with shortcuts such weights
    // are counted as the zeros they add, without their slow squares.
    double squared_norm(const Matrix& w);

    // One Adam step of `param` with its moments on the gradient `s` (see adam_step; `s` is
    // scratch and may be overwritten).
    template <typename Param, typename Grad>
    void adam(Moments& moments, Param& param, Grad& s, bool penalised, const AdamStep& a) {
        adam_step(param.data(), s.data(), moments.m.data(), moments.v.data(), static_cast<std::size_t>(param.size()),
                  penalised, a, moments.scratch, shortcuts_);
    }

private:
    bool shortcuts_;
    Matrix w_forward_, squares_;  // copies of weights with some zeroed
};

bool Arithmetic::hidden_products(const Matrix& xb, const Matrix& w, const Eigen::RowVectorXd& b,
                                 std::vector<char>& silent, Matrix& hidden_in) {
    constexpr double TINY_WEIGHT = 0x1p-600, ROW_SUM_LIMIT = 0x1p100;
    const Eigen::Index units = w.cols();
    silent.assign(static_cast<std::size_t>(units), 0);
    bool candidates = false;
    if (shortcuts_) {
        w_forward_ = w;
        for (Eigen::Index i = 0; i < w.size(); ++i) {
            if (nonzero_below(w.data()[i], TINY_WEIGHT)) {
                w_forward_.data()[i] = 0.0;
                silent[static_cast<std::size_t>(i % units)] = 1;
                candidates = true;
            }
        }
    }
    Eigen::VectorXd row_sums;
    if (candidates) {
        row_sums = xb.cwiseAbs().rowwise().sum();
        candidates = (row_sums.array() <= ROW_SUM_LIMIT).all();
    }
    if (!candidates) {
        std::fill(silent.begin(), silent.end(), 0);
        batch_product(xb, w, hidden_in);
        return false;
    }
    batch_product(xb, w_forward_, hidden_in);
    bool any = false, all = true;
    for (Eigen::Index j = 0; j < units; ++j) {
        if (!silent[static_cast<std::size_t>(j)]) continue;
        const double largest = w_forward_.col(j).cwiseAbs().maxCoeff();
        bool quiet = true;
        for (Eigen::Index r = 0; r < xb.rows() && quiet; ++r) {
            quiet = hidden_in(r, j) + b[j] + (0x1p-40 * (row_sums[r] * largest + std::abs(b[j])) + 0x1p-499) <= 0.0;
        }
        silent[static_cast<std::size_t>(j)] = quiet;
        any = any || quiet;
        all = all && quiet;
    }
    if (!all) {
        w_forward_ = w;
        for (Eigen::Index j = 0; j < units; ++j) {
            if (silent[static_cast<std::size_t>(j)]) w_forward_.col(j).setZero();
        }
        batch_product(xb, w_forward_, hidden_in);
    }
    return any;
}

// Whether every element of row r of w is at most 2^1000 in magnitude, so that its products
// with values of at most 1 and their sums stay finite.
bool bounded_row(const Matrix& w, Eigen::Index r) {
    for (Eigen::Index c = 0; c < w.cols(); ++c) {
        if (!(std::abs(w(r, c)) <= 0x1p1000)) return false;
    }
    return true;
}

double Arithmetic::squared_norm(const Matrix& w) {
    constexpr double SQUARE_UNDERFLOWS = 0x1p-538;
    const auto tiny = [](double v) { return nonzero_below(v, SQUARE_UNDERFLOWS); };
    if (!shortcuts_ || std::none_of(w.data(), w.data() + w.size(), tiny)) return w.squaredNorm();
    squares_ = w;
    std::replace_if(squares_.data(), squares_.data() + squares_.size(), tiny, 0.0);
    return squares_.squaredNorm();
}

// The parameters being trained, the classifier's own.
struct Parameters {
    Matrix& w_hidden;
    Eigen::RowVectorXd& b_hidden;
    Matrix& w_out;
    Eigen::RowVectorXd& b_out;
};

// Training's steps, batch after batch: the forward and backward passes and one Adam step of every
// parameter array, with the batch's products in scratch kept from batch to batch.
class BatchSteps {
public:
    BatchSteps(Parameters p, Arithmetic arithmetic)
        : p_(p),
          arithmetic_(std::move(arithmetic)),
          mw_hidden_(p.w_hidden.rows(), p.w_hidden.cols()),
          mb_hidden_(1, p.b_hidden.size()),
          mw_out_(p.w_out.rows(), p.w_out.cols()),
          mb_out_(1, p.b_out.size()) {}

    // One step on the batch of rows `xb` with the targets `yb`; returns the batch's loss, its
    // penalty included.
    double step(const Matrix& xb, const Matrix& yb) {
        const double rows = static_cast<double>(xb.rows());
        const bool quiet = forward(xb);
        const double penalty = arithmetic_.squared_norm(p_.w_hidden) + arithmetic_.squared_norm(p_.w_out);
        const double loss = log_loss(yb, prob_) + (0.5 * ALPHA) * penalty / rows;
        backward(xb, yb, quiet);
        update(rows);
        return loss;
    }

private:
    // The batch's hidden activations and output probabilities; returns whether a hidden unit is
    // silent in the batch.
    bool forward(const Matrix& xb) {
        act_.resize(xb.rows(), p_.w_hidden.cols());
        const bool quiet = arithmetic_.hidden_products(xb, p_.w_hidden, p_.b_hidden, silent_, hidden_in_);
        relu_of_sum(hidden_in_, p_.b_hidden, act_);
        for (Eigen::Index j = 0; quiet && j < act_.cols(); ++j) {
            if (silent_[static_cast<std::size_t>(j)]) act_.col(j).setZero();
        }
        batch_product(act_, p_.w_out, out_in_);
        prob_ = out_in_.rowwise() + p_.b_out;
        activate_output(prob_);
        return quiet;
    }

    // The output weights that carry the deltas back. A silent unit's back-propagated terms, finite,
    // are multiplied by its zero activations: they only give the signs of zeros. Its products with
    // the input rows add those zeros to sums that start at +0, which stay +0 whatever their signs;
    // its bias gradient is a zero of either sign, which leaves a nonzero first moment as it is. So
    // the outgoing weights of a silent unit with a nonzero bias moment count as zeros here (a NaN
    // of the output deltas stays a NaN).
    const Matrix& back_weights(bool quiet, Eigen::Index rows, Eigen::Index inputs) {
        const Eigen::Index hidden = p_.w_out.rows();
        bool quiet_back = false;
        if (quiet && takes_blocked_kernel(inputs, hidden, rows)) {
            for (Eigen::Index j = 0; j < hidden; ++j) {
                if (!silent_[static_cast<std::size_t>(j)] || mb_hidden_.m(0, j) == 0.0 || !bounded_row(p_.w_out, j)) {
                    continue;
                }
                if (!quiet_back) w_back_ = p_.w_out;
                quiet_back = true;
                w_back_.row(j).setZero();
            }
        }
        return quiet_back ? w_back_ : p_.w_out;
    }

    // The data terms of the gradients (the penalty's are Adam's step's).
    void backward(const Matrix& xb, const Matrix& yb, bool quiet) {
        const double rows = static_cast<double>(xb.rows());
        delta_out_ = prob_ - yb;
        batch_product(delta_out_, back_weights(quiet, xb.rows(), xb.cols()).transpose(), back_hidden_);
        delta_hidden_ = (back_hidden_.array() * (act_.array() > 0.0).cast<double>()).matrix();
        batch_product(act_.transpose(), delta_out_, grad_out_sum_);
        grad_b_out_ = delta_out_.colwise().sum() / rows;
        batch_product(xb.transpose(), delta_hidden_, grad_hidden_sum_);
        grad_b_hidden_ = delta_hidden_.colwise().sum() / rows;
    }

    // One Adam step of every parameter array at the step's bias-corrected rate.
    void update(double rows) {
        ++step_;
        const double rate = LEARNING_RATE * std::sqrt(1.0 - std::pow(ADAM_BETA_2, static_cast<double>(step_))) /
                            (1.0 - std::pow(ADAM_BETA_1, static_cast<double>(step_)));
        const AdamStep adam{ALPHA, rows, rate};
        arithmetic_.adam(mw_hidden_, p_.w_hidden, grad_hidden_sum_, true, adam);
        arithmetic_.adam(mb_hidden_, p_.b_hidden, grad_b_hidden_, false, adam);
        arithmetic_.adam(mw_out_, p_.w_out, grad_out_sum_, true, adam);
        arithmetic_.adam(mb_out_, p_.b_out, grad_b_out_, false, adam);
    }

    Parameters p_;
    Arithmetic arithmetic_;
    Moments mw_hidden_, mb_hidden_, mw_out_, mb_out_;
    long step_ = 0;
    // The batch's activations, products and gradients.
    Matrix act_, prob_, hidden_in_, out_in_, back_hidden_, delta_out_, delta_hidden_, grad_out_sum_, grad_hidden_sum_;
    Eigen::RowVectorXd grad_b_out_, grad_b_hidden_;
    Matrix w_back_;  // the output weights with those of silent units zeroed
    std::vector<char> silent_;
};

// The epochs' mean training losses: the best one so far, and the epochs in a row that did not
// improve on it by TOL.
class LossPlateau {
public:
    // Takes an epoch's loss; returns whether training stops: more than N_ITER_NO_CHANGE epochs in
    // a row did not improve.
    bool consider(double loss) {
        no_improvement_ = loss > best_ - TOL ? no_improvement_ + 1 : 0;
        if (loss < best_) best_ = loss;
        return no_improvement_ > N_ITER_NO_CHANGE;
    }

private:
    double best_ = std::numeric_limits<double>::infinity();
    int no_improvement_ = 0;
};

// The drawn batch's `size` rows into `xb` and their targets into `yb`: the class's indicator, or
// with one output whether it is the second class.
void take_batch(const ShuffledBatches::Batch& drawn, Eigen::Index size, Matrix& xb, Matrix& yb) {
    xb.resize(size, xb.cols());
    yb.resize(size, yb.cols());
    std::copy_n(drawn.x, size * xb.cols(), xb.data());
    yb.setZero();
    for (Eigen::Index i = 0; i < size; ++i) {
        const int c = drawn.classes[i];
        if (yb.cols() == 1) {
            yb(i, 0) = c == 1 ? 1.0 : 0.0;
        } else {
            yb(i, c) = 1.0;
        }
    }
}

template <typename M>
bool all_finite(const M& m) {
    return m.array().isFinite().all();
}

// The shortest of three timings of a multiply-add loop over `value`, in seconds.
double multiply_add_seconds(double value) {
    constexpr int LANES = 8, STEPS = 4000;
    volatile double source = value;
    double best = std::numeric_limits<double>::infinity();
    for (int attempt = 0; attempt < 3; ++attempt) {
        double factors[LANES], sums[LANES] = {};
        for (double& f : factors) f = source;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < STEPS; ++i) {
            // The factors may have changed for all the compiler knows: each product is taken anew.
            for (int j = 0; j < LANES; ++j) sums[j] += factors[j] * 0.5;
            asm volatile("" : : "r"(factors), "r"(sums) : "memory");
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        volatile double sink = sums[0];
        (void)sink;
        best = std::min(best, took.count());
    }
    return best;
}

}  // namespace

bool subnormal_products_slow() {
    static const bool slow = multiply_add_seconds(0x1p-1050) > 3.0 * multiply_add_seconds(0x1p-20);
    return slow;
}

void MLPClassifier::fit(const FeaturesView& X, std::span<const double> y) {
    std::vector<std::size_t> rows(static_cast<std::size_t>(X.rows()));
    std::iota(rows.begin(), rows.end(), std::size_t{0});
    fit_rows(X, rows, y);
}

void MLPClassifier::fit_rows(const FeaturesView& X, std::span<const std::size_t> rows, std::span<const double> y) {
    if (hidden_ <= 0) {
        throw core::ValueError("hidden_layer_sizes must be > 0, got [" + std::to_string(hidden_) + "].");
    }
    const auto n = static_cast<Eigen::Index>(rows.size());
    check_samples(n, X.cols());
    if (rows.size() != y.size()) {
        throw core::ValueError("Found input variables with inconsistent numbers of samples: [" +
                               std::to_string(rows.size()) + ", " + std::to_string(y.size()) + "]");
    }
    // The training rows, read where they are in `X`.
    const auto row_of = [&](Eigen::Index i) {
        return X.row(static_cast<Eigen::Index>(rows[static_cast<std::size_t>(i)]));
    };
    for (Eigen::Index i = 0; i < n; ++i) {
        for (Eigen::Index c = 0; c < X.cols(); ++c) check_finite(row_of(i)(c));
    }
    check_finite_labels(y);
    ClassIndex labels = index_classes(y);
    const auto k = static_cast<Eigen::Index>(labels.classes.size());
    const Eigen::Index outputs = k <= 2 ? 1 : k;
    const Eigen::Index inputs = X.cols(), hidden = hidden_;

    core::rng::RandomState rng(0);
    glorot(rng, w_hidden_, b_hidden_, inputs, hidden);
    glorot(rng, w_out_, b_out_, hidden, outputs);
    BatchSteps steps({w_hidden_, b_hidden_, w_out_, b_out_}, Arithmetic(shortcuts_));

    const Eigen::Index batch = std::min(MAX_BATCH, n);
    Matrix xb(batch, inputs), yb(batch, outputs);
    LossPlateau plateau;
    n_iter_ = 0;
    // The rows shuffled at every epoch's start by the generator, which drew the weights.
    ShuffledBatches batches(X, rows, labels.index, rng, static_cast<std::size_t>(batch));
    for (int epoch = 0; epoch < MAX_ITER; ++epoch) {
        core::stop::check();
        double accumulated = 0.0;  // the batches' losses, each weighed by its rows
        for (Eigen::Index start = 0; start < n; start += batch) {
            const Eigen::Index size = std::min(batch, n - start);
            take_batch(batches.next(static_cast<std::size_t>(size)), size, xb, yb);
            accumulated += steps.step(xb, yb) * static_cast<double>(size);
        }
        ++n_iter_;
        if (plateau.consider(accumulated / static_cast<double>(n))) break;
    }
    if (!all_finite(w_hidden_) || !all_finite(w_out_) || !all_finite(b_hidden_) || !all_finite(b_out_)) {
        throw core::ValueError(
            "Solver produced non-finite parameter weights. The input data may contain large "
            "values and need to be preprocessed.");
    }
    classes_ = std::move(labels.classes);
}

std::vector<double> MLPClassifier::parameters() const {
    std::vector<double> out;
    out.insert(out.end(), w_hidden_.data(), w_hidden_.data() + w_hidden_.size());
    out.insert(out.end(), b_hidden_.data(), b_hidden_.data() + b_hidden_.size());
    out.insert(out.end(), w_out_.data(), w_out_.data() + w_out_.size());
    out.insert(out.end(), b_out_.data(), b_out_.data() + b_out_.size());
    return out;
}

void MLPClassifier::forward(const FeaturesView& X, Matrix& act, Matrix& prob) const {
    batch_product(X, w_hidden_, act);
    act = (act.rowwise() + b_hidden_).cwiseMax(0.0);
    batch_product(act, w_out_, prob);
    prob.rowwise() += b_out_;
    activate_output(prob);
}

std::vector<double> MLPClassifier::predict(const FeaturesView& X) const {
    if (classes_.empty()) throw core::ValueError("This MLPClassifier instance is not fitted yet.");
    check_samples(X);
    if (X.cols() != w_hidden_.rows()) {
        throw core::ValueError("X has " + std::to_string(X.cols()) + " features, but MLPClassifier is expecting " +
                               std::to_string(w_hidden_.rows()) + " features as input.");
    }
    check_finite(X);
    // Rows a block at a time, so that the activations of the whole table are never held; the
    // products give every row the same sums whatever block it is in.
    std::vector<double> predictions(static_cast<std::size_t>(X.rows()));
    Matrix act, prob;
    for (Eigen::Index first = 0; first < X.rows(); first += PREDICT_BLOCK) {
        forward(X.middleRows(first, std::min(PREDICT_BLOCK, X.rows() - first)), act, prob);
        for (Eigen::Index r = 0; r < prob.rows(); ++r) {
            std::size_t c = 0;
            if (prob.cols() == 1) {
                c = classes_.size() == 2 && prob(r, 0) > 0.5 ? 1 : 0;
            } else {
                Eigen::Index best;
                prob.row(r).maxCoeff(&best);
                c = static_cast<std::size_t>(best);
            }
            predictions[static_cast<std::size_t>(first + r)] = classes_[c];
        }
    }
    return predictions;
}

}  // namespace quvenor::capacity::learners
