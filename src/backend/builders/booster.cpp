/*
 * Trains boosted trees through the XGBoost C interface and reads back predictions, tree dumps and
 * feature gains. Matrices and boosters own library handles, and nonzero status codes become
 * exceptions. A fit takes over the two matrices, creates a booster on them, then repeats one
 * training round, one evaluation on the validation matrix, a log call and the early-stopping test.
 * The evaluation comes back as text, which is parsed into the records that logging and stopping
 * read.
 */
#include "backend/builders/booster.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <set>

#include "backend/engine/xgboost.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/pytext.hpp"

namespace quvenor::builders {
namespace {

// The library, opened on first use.
const engine::XGBoost& xgb() { return engine::xgboost(); }

// Has to run straight after the library call, because the error text describes the latest failure
// and a later one would replace it.
void check(int status) {
    if (status != 0) throw core::RuntimeError(xgb().XGBGetLastError());
}

void forward_library_log(const char* message) { core::log::root().debug(message); }

// The library writes nothing of its own: its messages go to the debug log.
void quiet_library() {
    static std::once_flag once;
    // If either call fails, the exception leaves the once_flag unset and the next matrix or
    // booster tries again.
    std::call_once(once, [] {
        check(xgb().XGBSetGlobalConfig("{\"verbosity\": 0}"));
        check(xgb().XGBRegisterLogCallback(forward_library_log));
    });
}

}  // namespace

DMatrix::DMatrix(const std::vector<double>& x, std::size_t rows, std::size_t cols, const std::vector<double>& labels)
    : DMatrix(x.data(), rows, cols, cols, labels) {}

DMatrix::DMatrix(const double* x, std::size_t rows, std::size_t cols, std::size_t stride,
                 std::span<const double> labels)
    : rows_(rows) {
    quiet_library();
    std::vector<float> data;
    data.reserve(rows * cols);
    // Copies cols values out of every stride, narrowed to float: with cols 3 and stride 4,
    // elements 0 to 2, then 4 to 6. A caller can thus pass rows that carry a label behind the
    // attributes.
    for (std::size_t r = 0; r < rows; ++r) data.insert(data.end(), x + r * stride, x + r * stride + cols);
    const std::vector<float> label(labels.begin(), labels.end());
    // On every processor the library may use (0), as the Python package makes its matrices: a
    // matrix made on one thread also sketches its values for the histograms on one thread. The
    // trees grown on it do not depend on the thread count.
    check(xgb().XGDMatrixCreateFromMat_omp(data.data(), rows, cols, std::numeric_limits<float>::quiet_NaN(), &handle_,
                                           0));
    try {
        check(xgb().XGDMatrixSetFloatInfo(handle_, "label", label.data(), label.size()));
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the handle is
        // released by hand; the Booster constructor does the same.
        xgb().XGDMatrixFree(handle_);
        throw;
    }
}

DMatrix::~DMatrix() { xgb().XGDMatrixFree(handle_); }

Booster::Booster(const DMatrix& dtrain, const DMatrix& dval,
                 const std::vector<std::pair<std::string, std::string>>& params) {
    quiet_library();
    // Registering both matrices lets the library keep their predictions between rounds, so that
    // each round adds only the new trees' output.
    DMatrixHandle cache[] = {dtrain.handle(), dval.handle()};
    check(xgb().XGBoosterCreate(cache, 2, &handle_));
    try {
        for (const auto& [name, value] : params) check(xgb().XGBoosterSetParam(handle_, name.c_str(), value.c_str()));
    } catch (...) {
        xgb().XGBoosterFree(handle_);
        throw;
    }
}

Booster::~Booster() { xgb().XGBoosterFree(handle_); }

void Booster::update_one_iter(int iteration, const DMatrix& dtrain) {
    check(xgb().XGBoosterUpdateOneIter(handle_, iteration, dtrain.handle()));
}

std::string Booster::eval_one_iter(int iteration, const DMatrix& dmat, const std::string& name) {
    DMatrixHandle mats[] = {dmat.handle()};
    const char* names[] = {name.c_str()};
    const char* result = nullptr;
    check(xgb().XGBoosterEvalOneIter(handle_, iteration, mats, names, 1, &result));
    // The text belongs to the library and lasts only until a later call, so the return converts it
    // to a string of its own.
    return result;
}

std::vector<float> Booster::predict(const DMatrix& dmat, std::int64_t rounds, std::size_t& columns) {
    const std::string config = "{\"type\": 0, \"training\": false, \"iteration_begin\": 0, \"iteration_end\": " +
                               std::to_string(rounds) + ", \"strict_shape\": false}";
    const bst_ulong* shape = nullptr;
    bst_ulong dim = 0;
    const float* result = nullptr;
    check(xgb().XGBoosterPredictFromDMatrix(handle_, dmat.handle(), config.c_str(), &shape, &dim, &result));
    std::size_t size = 1;
    for (bst_ulong i = 0; i < dim; ++i) size *= shape[i];
    // The last dimension is the number of values per row: shape {100, 3} gives 300 floats and 3
    // columns, while a single dimension {100} gives 1 column. The floats are copied because the
    // library owns the buffer.
    columns = dim >= 2 ? shape[dim - 1] : 1;
    return {result, result + size};
}

std::string Booster::dump_text() {
    bst_ulong count = 0;
    const char** trees = nullptr;
    check(xgb().XGBoosterDumpModelEx(handle_, "", 0, "text", &count, &trees));
    std::string out;
    for (bst_ulong i = 0; i < count; ++i) {
        // The number counts trees, not rounds: with 3 classes each round adds 3 trees, so 2 rounds
        // give booster[0] to booster[5].
        out += "booster[" + std::to_string(i) + "]:\n";
        out += trees[i];
    }
    return out;
}

std::vector<std::pair<std::string, double>> Booster::gain_scores() {
    bst_ulong n_features = 0;
    const char** features = nullptr;
    bst_ulong dim = 0;
    const bst_ulong* shape = nullptr;
    const float* scores = nullptr;
    check(xgb().XGBoosterFeatureScore(handle_, "{\"importance_type\": \"gain\", \"feature_map\": \"\"}", &n_features,
                                &features, &dim, &shape, &scores));
    std::vector<std::pair<std::string, double>> out;
    // Features that no split uses are missing from the library's answer, so the list can be
    // shorter than the number of columns.
    for (bst_ulong i = 0; i < n_features; ++i) out.emplace_back(features[i], static_cast<double>(scores[i]));
    return out;
}

std::vector<EvalRecord> parse_eval_text(const std::string& text) {
    std::vector<EvalRecord> records;
    std::size_t start = text.find('\t');
    while (start != std::string::npos) {
        const std::size_t end = text.find('\t', start + 1);
        // Items stand between tabs, and the text before the first tab is dropped:
        // "[0]\teval-merror:0.25" yields the name eval-merror and the value 0.25. Splitting at the
        // last colon allows colons inside the name.
        const std::string item = text.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
        const std::size_t colon = item.rfind(':');
        if (colon == std::string::npos) throw core::ValueError("not enough values to unpack (expected 2, got 1)");
        records.push_back({item.substr(0, colon), {core::py::parse_float(item.substr(colon + 1))}});
        start = end;
    }
    return records;
}

std::vector<std::pair<std::string, std::string>> training_params(std::int64_t num_class, std::int64_t max_depth,
                                                                  double learning_rate) {
    // multi:softprob makes predictions hold one probability per class for each row, and merror,
    // the share of wrongly classified rows, is the value early stopping watches.
    return {{"verbosity", "0"},
            {"objective", "multi:softprob"},
            {"num_class", std::to_string(num_class)},
            {"max_depth", std::to_string(max_depth)},
            {"eta", core::py::float_repr(learning_rate)},
            {"eval_metric", "merror"},
            {"seed", "0"}};
}

FitResult fit_xgb_model_standard(const std::vector<double>& x_train, const std::vector<double>& y_train,
                                 const std::vector<double>& x_val, const std::vector<double>& y_val, std::size_t cols,
                                 int n_early_stopping_rounds, std::int64_t n_estimators, std::int64_t max_depth,
                                 double learning_rate) {
    // The two data matrices and the booster, one class per distinct training label.
    return fit_xgb_model_standard(std::make_unique<DMatrix>(x_train, y_train.size(), cols, y_train),
                                  std::make_unique<DMatrix>(x_val, y_val.size(), cols, y_val), y_train,
                                  n_early_stopping_rounds, n_estimators, max_depth, learning_rate);
}

FitResult fit_xgb_model_standard(std::unique_ptr<DMatrix> dtrain, std::unique_ptr<DMatrix> dval,
                                 std::span<const double> y_train, int n_early_stopping_rounds,
                                 std::int64_t n_estimators, std::int64_t max_depth, double learning_rate) {
    FitResult fit;
    fit.dtrain = std::move(dtrain);
    fit.dval = std::move(dval);
    // Labels 0, 2, 1, 2 give 3 classes. The library expects labels from 0 to num_class - 1, so the
    // training labels have to be numbered without gaps.
    const std::set<double> distinct(y_train.begin(), y_train.end());
    const std::int64_t n_classes = static_cast<std::int64_t>(distinct.size());
    fit.booster = std::make_unique<Booster>(*fit.dtrain, *fit.dval, training_params(n_classes, max_depth, learning_rate));

    // Round by round, each logged, until the round limit or the validation error stops improving.
    const TrainingCallback callback = log_evaluation(1, true);
    EarlyStopping stopping(n_early_stopping_rounds);
    const int end_iteration = static_cast<int>(n_estimators);
    for (int i = 0; i < end_iteration; ++i) {
        fit.booster->update_one_iter(i, *fit.dtrain);
        ++fit.rounds_trained;
        TrainingEnv env{.rank = 0, .iteration = i, .begin_iteration = 0, .end_iteration = end_iteration,
                        .evaluation_result_list = parse_eval_text(fit.booster->eval_one_iter(i, *fit.dval, "eval"))};
        // Logging comes before the stopping test so that the round that ends training is logged
        // too.
        callback(env);
        // Guards the back() below, which is undefined on an empty list. One matrix and one metric
        // normally give a single record.
        if (env.evaluation_result_list.empty()) throw core::ValueError("no evaluation result to stop early on");
        if (stopping.update(i, env.evaluation_result_list.back().values.front())) break;
    }
    // The iteration index counts from 0 and the limit is a number of rounds, so best iteration 7
    // gives 8. rounds_trained can be larger, as it includes the rounds run after the best one.
    fit.best_ntree_limit = stopping.best_iteration() + 1;
    return fit;
}

}  // namespace quvenor::builders
