#include "backend/capacity/empirical_forest.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "backend/capacity/empirical.hpp"
#include "backend/capacity/labels.hpp"
#include "backend/capacity/learners/extra_trees.hpp"
#include "backend/model/ndarray.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/parallel.hpp"
#include "core/rng.hpp"

namespace quvenor::capacity {

namespace {

// Rows of the random table drawn at a time, on one thread.
constexpr std::size_t DRAWN_ROWS = 16384;

std::string shape_text(const Table& t) {
    return "(" + std::to_string(t.rows) + ", " + std::to_string(t.cols) + ")";
}

// The (row, column) places of the cells that satisfy `test`, as a list text.
template <typename Test>
std::string cells_where(const Table& t, Test test) {
    std::string text = "[";
    for (std::size_t i = 0; i < t.data.size(); ++i) {
        if (!test(t.data[i])) continue;
        if (text.size() > 1) text += ", ";
        text += "(" + std::to_string(i / t.cols) + ", " + std::to_string(i % t.cols) + ")";
    }
    return text + "]";
}

// The measurement on the parts of a split; `rescale` scales both parts for the second try.
template <typename Rescale>
ForestMeasurement measure_parts(Table& train, Table& val, Rescale rescale, bool column_copies = false) {
    auto& log = core::log::root();
    learners::ExtraTreesClassifier forest;
    forest.set_column_copies(column_copies);
    if (train.rows < 10) {
        log.info("Size of trainset used to measure RF:" + shape_text(train));
        log.info("Size of valset used to measure RF:" + shape_text(val));
    }
    const auto is_nan = [](double v) { return std::isnan(v); };
    const auto is_inf = [](double v) { return std::isinf(v); };
    if (std::any_of(train.data.begin(), train.data.end(), [](double v) { return !std::isfinite(v); })) {
        log.info("Indices with NaN" + cells_where(train, is_nan));
        log.info("Indices with indices" + cells_where(train, is_inf));
    }
    // The forest predicts both parts as it grows, so its trees are never all held at once; it
    // holds its own float copies of both parts' rows, so the parts are released as soon as it
    // has them.
    const std::vector<double> train_labels = label_column(train);
    const std::vector<double> val_labels = label_column(val);
    bool released = false;
    const auto fit_predict = [&] {
        const learners::FeaturesView sets[] = {attributes(val), attributes(train)};
        return forest.fit_predict(sets[1], train_labels, sets, [&] {
            train = Table{};
            val = Table{};
            released = true;
        });
    };
    // Fitted and applied to both halves; after an error in the inputs, once more on rescaled
    // attributes (an error after the halves are released ends the measurement).
    std::vector<std::vector<double>> preds;
    try {
        preds = fit_predict();
    } catch (const std::exception&) {
        if (released) throw;
        rescale();
        preds = fit_predict();
    }
    const Scores s = score(preds[1], train_labels, preds[0], val_labels);

    // The capacity from the training hits and the accuracy lost on validation; the run record.
    ForestMeasurement out;
    out.true_MEC = empirical_capacity(s);
    const auto& importances = forest.feature_importances();
    core::Dict run;
    run.set("true_generalization", static_cast<double>(s.train_n_correct) / static_cast<double>(out.true_MEC));
    run.set("train_n_correct", s.train_n_correct);
    run.set("val_n_correct", s.val_n_correct);
    run.set("train_accuracy", s.train_accuracy);
    run.set("val_accuracy", s.val_accuracy);
    run.set("features_importance",
            model::NdArray(model::DType::Float64, {importances.size()}, importances).to_value());
    out.run_dict = core::Value(std::move(run));
    return out;
}

}  // namespace

ForestMeasurement measure_for_RF(const Table& array, bool column_copies) {
    // The rows shuffled and split class by class into a training and a validation half.
    auto [train, val] = shuffled_split(array);
    return measure_parts(train, val, [&] { rescale_parts(array, train, val); }, column_copies);
}

ForestMeasurement measure_for_RF(Table&& array) {
    // The rows shuffled and split class by class into a training and a validation half.
    auto [train, val] = shuffled_split(array);
    // Rows with a NaN label are in neither half; without them the halves are all the scaling
    // needs, and the table is released before the forest grows.
    if (train.rows + val.rows != array.rows) {
        return measure_parts(train, val, [&] { rescale_parts(array, train, val); });
    }
    array = Table{};
    return measure_parts(train, val, [&] { rescale_parts(train, val); });
}

Table generate_random_data_of_same_classbalance(const Table& arr, std::span<const double> classbalance) {
    auto& rng = core::rng::global();
    Table out;
    out.rows = arr.rows;
    out.cols = arr.cols + 1;
    out.data.resize(out.rows * out.cols);
    // The uniform block is drawn value by value straight into its place, then the labels.
    for (std::size_t r = 0; r < arr.rows; ++r) {
        double* row = out.data.data() + r * out.cols;
        for (std::size_t c = 0; c < arr.cols; ++c) row[c] = rng.random_sample();
    }
    const auto labels = rng.choice(static_cast<std::int64_t>(classbalance.size()), arr.rows, true, classbalance);
    for (std::size_t r = 0; r < arr.rows; ++r) out.data[r * out.cols + arr.cols] = static_cast<double>(labels[r]);
    return out;
}

ForestMeasurement measure_for_RF_of_random_data(const Table& arr, std::span<const double> classbalance,
                                                bool column_copies) {
    // The labels follow the uniform block in the generator's stream, and the split reads only
    // the labels: the block is skipped, keeping the generator where each block of rows begins,
    // the labels drawn and split, then the blocks drawn again on several threads from where they
    // began, each row into its place in its half.
    auto& rng = core::rng::global();
    std::vector<core::rng::RandomState> block_starts;
    for (std::size_t first = 0; first < arr.rows; first += DRAWN_ROWS) {
        block_starts.push_back(rng);
        rng.skip(2 * arr.cols * std::min(DRAWN_ROWS, arr.rows - first));  // two words a value
    }
    Table labels;
    labels.rows = arr.rows;
    labels.cols = 1;
    {
        const auto drawn = rng.choice(static_cast<std::int64_t>(classbalance.size()), arr.rows, true, classbalance);
        labels.data.assign(drawn.begin(), drawn.end());
    }
    auto [train_rows, val_rows] = shuffled_split_rows(labels);
    const std::size_t cols = arr.cols + 1;
    Table train{train_rows.size(), cols, core::LargeVector<double>(train_rows.size() * cols)};
    Table val{val_rows.size(), cols, core::LargeVector<double>(val_rows.size() * cols)};
    {
        std::vector<double*> place(arr.rows, nullptr);  // every row is in a half: no label is NaN
        for (std::size_t i = 0; i < train_rows.size(); ++i) place[train_rows[i]] = train.data.data() + i * cols;
        for (std::size_t i = 0; i < val_rows.size(); ++i) place[val_rows[i]] = val.data.data() + i * cols;
        train_rows = std::vector<std::size_t>();  // released (assigning {} would keep the buffer)
        val_rows = std::vector<std::size_t>();
        core::parallel_for(block_starts.size(), 0, [&](std::size_t b) {
            core::rng::RandomState block = block_starts[b];
            for (std::size_t r = b * DRAWN_ROWS; r < std::min(arr.rows, (b + 1) * DRAWN_ROWS); ++r) {
                double* row = place[r];
                for (std::size_t c = 0; c < arr.cols; ++c) row[c] = block.random_sample();
                row[arr.cols] = labels.data[r];
            }
        });
    }
    labels = Table{};
    return measure_parts(train, val, [&] { rescale_parts(train, val); }, column_copies);
}

double RF_MEC_given_sk_DT_MEC(double sk_DT_MEC) {
    const double shifted = sk_DT_MEC + 2;
    if (std::isnan(shifted)) throw core::ValueError("cannot convert float NaN to integer");
    if (std::isinf(shifted)) throw core::OverflowError("cannot convert float infinity to integer");
    const double K = std::trunc(shifted) - 1;
    double H = 0.0;
    for (double k = 1; k <= K; ++k) H += 1.0 / k;
    return sk_DT_MEC * H;
}

}  // namespace quvenor::capacity
