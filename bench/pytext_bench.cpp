// Float repr, the hot path of every document the product writes: values per second.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/pytext.hpp"

namespace {

namespace py = quvenor::core::py;

// Doubles of every magnitude from raw bit patterns, plus short decimals like measured values.
std::vector<double> sample_values() {
    std::mt19937_64 rng(0);
    std::vector<double> xs;
    for (int i = 0; i < 1 << 14; ++i) {
        double x = std::bit_cast<double>(rng());
        xs.push_back(std::isfinite(x) ? x : 0.5);
        xs.push_back(static_cast<double>(rng() % 100000) / 1000.0);
    }
    return xs;
}

void BM_FloatRepr(benchmark::State& state) {
    const std::vector<double> xs = sample_values();
    std::size_t i = 0;
    for (auto _ : state) {
        std::string text = py::float_repr(xs[i]);
        benchmark::DoNotOptimize(text);
        i = (i + 1) % xs.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FloatRepr);

void BM_AppendFloatRepr(benchmark::State& state) {
    const std::vector<double> xs = sample_values();
    std::string out;
    for (auto _ : state) {
        out.clear();
        for (double x : xs) {
            py::append_float_repr(out, x);
            out += ',';
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(xs.size()));
}
BENCHMARK(BM_AppendFloatRepr);

}  // namespace
