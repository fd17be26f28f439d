#include <benchmark/benchmark.h>

#include <sstream>

#include <torch/torch.h>

#include "backend/priming/train_model.hpp"
#include "core/rng.hpp"

namespace {

using namespace quvenor::priming;

// `rows` rows of `width` attributes in [-1, 1) and `classes` classes by the attribute sum.
torch::Tensor table(std::int64_t rows, std::int64_t width, std::int64_t classes) {
    torch::manual_seed(1);
    torch::Tensor x = torch::rand({rows, width}) * 2 - 1;
    torch::Tensor sum = x.sum(1, true);
    torch::Tensor y = classes == 2 ? sum.gt(0).to(torch::kFloat32)
                                   : ((sum / (0.5 * std::sqrt(static_cast<double>(width))) + 0.5) * static_cast<double>(classes))
                                         .floor()
                                         .clamp(0, static_cast<double>(classes - 1));
    return torch::cat({x, y}, 1);
}

// One epoch of 1000 mini-batches of 64 rows with Adam, on one thread, with the two whole-set
// measurements that close it: attributes -> hidden -> ReLU -> one logit (two classes) or one logit
// per class, on `rows` training rows and a quarter as many validation rows.
void BM_PrimingEpoch(benchmark::State& state) {
    const std::int64_t width = state.range(0), hidden = state.range(1), outputs = state.range(2), rows = state.range(3);
    const std::int64_t classes = outputs == 1 ? 2 : outputs;
    torch::set_num_threads(1);
    const torch::Tensor train = table(rows, width, classes);
    const torch::Tensor val = table(rows / 4, width, classes);
    const torch::nn::AnyModule loss = outputs == 1 ? torch::nn::AnyModule(torch::nn::BCEWithLogitsLoss())
                                                   : torch::nn::AnyModule(torch::nn::CrossEntropyLoss());
    for (auto _ : state) {
        state.PauseTiming();
        quvenor::core::rng::seed(0);
        torch::nn::Sequential model(torch::nn::Linear(width, hidden), torch::nn::ReLU(), torch::nn::Linear(hidden, outputs));
        torch::optim::Adam optimizer(model->parameters(), torch::optim::AdamOptions(0.001));
        ReduceLROnPlateau scheduler(optimizer, {.factor = 0.5, .patience = 4});
        EarlyStopping early_stopping(20);
        std::ostringstream out;
        state.ResumeTiming();
        benchmark::DoNotOptimize(train_model({.model = model,
                                              .criterion = loss,
                                              .optimizer = optimizer,
                                              .scheduler = scheduler,
                                              .train_tensor = train,
                                              .val_tensor = val,
                                              .max_epochs = 1,
                                              .min_train_acc = 0.999,
                                              .epsilon = 0.05,
                                              .batch_size = 64,
                                              .b_per_e = 1000,
                                              .verbose = false,
                                              .json = true,
                                              .early_stopping = early_stopping},
                                             out));
    }
}
// Breast cancer's network on its 341 training rows, digits' on its 1078.
BENCHMARK(BM_PrimingEpoch)->Args({30, 2, 1, 341})->Args({64, 10, 10, 1078})->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
