/*
 * Measures in bytes per second how fast the JSON writer and reader handle one large document. Both
 * benchmarks take the indent as their argument and share a document that is built once from a
 * fixed seed. The writer is timed on that document, the reader on a text the writer made from it
 * before timing starts.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "core/json.hpp"

namespace {

using quvenor::core::Value;
namespace json = quvenor::core::json;

// About 20 MB of records like those of measurement documents and model state: numbers of every
// kind, short texts (some non-ASCII) and small nested lists and dicts.
const Value& document() {
    // The first benchmark to ask builds the document, ahead of its timed loop; later calls return
    // the same object.
    static const Value doc = [] {
        std::mt19937_64 rng(0);
        std::uniform_real_distribution<double> uniform(-1e3, 1e3);
        Value rows = Value::list();
        for (int i = 0; i < 100000; ++i) {
            Value values = Value::list();
            for (int j = 0; j < 8; ++j) values.append(uniform(rng));
            rows.append(Value::dict({{"id", i},
                                     {"name", "row " + std::to_string(i) + " caf\xC3\xA9"},
                                     {"values", values},
                                     {"weight", static_cast<double>(i % 7) * 0.5},
                                     {"flag", i % 3 == 0},
                                     {"tags", Value::list({"train", "val\tset"})},
                                     {"extra", Value::dict({{"rank", i % 11}, {"note", nullptr}})}}));
        }
        return Value::dict({{"format", "bench"}, {"rows", rows}});
    }();
    return doc;
}

void BM_JsonDumps(benchmark::State& state) {
    const int indent = static_cast<int>(state.range(0));
    const Value& doc = document();
    std::size_t bytes = 0;
    // The document never changes between passes, so the last text's size times the iteration count
    // gives the total bytes written.
    for (auto _ : state) {
        std::string text = json::dumps(doc, indent);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_JsonDumps)->Arg(-1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_JsonParse(benchmark::State& state) {
    const std::string text = json::dumps(document(), static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonParse)->Arg(-1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
