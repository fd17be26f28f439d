#include <benchmark/benchmark.h>

#include <sstream>

#include <torch/torch.h>

#include "backend/priming/train_model.hpp"
#include "core/rng.hpp"

namespace {

using namespace quvenor::priming;

// 5000 rows of 20 attributes and two classes split by the attribute sum.
torch::Tensor table(std::int64_t rows) {
    torch::manual_seed(1);
    torch::Tensor x = torch::rand({rows, 20}) * 2 - 1;
    torch::Tensor y = x.sum(1, true).gt(0).to(torch::kFloat32);
    return torch::cat({x, y}, 1);
}

// One epoch of 1000 mini-batches of 64 rows for a 20 -> 10 -> 1 network with Adam, on one thread,
// with the two whole-set measurements that close the epoch.
void BM_PrimingEpoch(benchmark::State& state) {
    torch::set_num_threads(1);
    const torch::Tensor train = table(5000);
    const torch::Tensor val = table(1000);
    for (auto _ : state) {
        state.PauseTiming();
        quvenor::core::rng::seed(0);
        torch::nn::Sequential model(torch::nn::Linear(20, 10), torch::nn::ReLU(), torch::nn::Linear(10, 1));
        torch::optim::Adam optimizer(model->parameters(), torch::optim::AdamOptions(0.01));
        ReduceLROnPlateau scheduler(optimizer, {.factor = 0.5, .patience = 4});
        EarlyStopping early_stopping(20);
        std::ostringstream out;
        state.ResumeTiming();
        benchmark::DoNotOptimize(train_model({.model = model,
                                              .criterion = torch::nn::AnyModule(torch::nn::BCEWithLogitsLoss()),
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
BENCHMARK(BM_PrimingEpoch)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
