/*
 * Times a seeded random permutation, a weighted draw and a pairwise sum, each reported as elements
 * per second. Generators and inputs are built from seed 0 ahead of the timed loop. A generator
 * carries its state from one iteration to the next, so later iterations continue the same stream.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "core/numeric.hpp"
#include "core/rng.hpp"

namespace {

using quvenor::core::rng::RandomState;

void BM_Permutation(benchmark::State& state) {
    RandomState rs(0);
    const auto n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(rs.permutation(n));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Permutation)->Arg(1000)->Arg(1000000);

void BM_WeightedChoice(benchmark::State& state) {
    RandomState rs(0);
    const std::vector<double> p{0.2, 0.3, 0.1, 0.4};
    // The entries of p are the probabilities of the 4 outcomes and add up to 1.
    for (auto _ : state) benchmark::DoNotOptimize(rs.choice(4, 10000, true, p));
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_WeightedChoice);

void BM_PairwiseSum(benchmark::State& state) {
    const std::vector<double> values =
        RandomState(0).random_sample(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(quvenor::core::numeric::pairwise_sum(values.data(), values.size()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PairwiseSum)->Arg(1000)->Arg(1000000);

}  // namespace
