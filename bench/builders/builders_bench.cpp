// The threshold classifier built from a cleaned table of 1,000,000 rows and 20 attributes (reading
// the table dominates), and the tree tables of a dump of 20,000 trees of depth 8.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>

#include "backend/builders/builder_commands.hpp"
#include "backend/builders/tree_tables.hpp"
#include "backend/model/oktmodel.hpp"
#include "core/files.hpp"

namespace {

using namespace quvenor;

// Holds a temporary folder for the length of one benchmark and deletes it, files included, at the
// end of the scope. It must not be copied, since each copy would delete the folder.
class BenchFolder {
public:
    BenchFolder() : path_(core::files::make_temp_dir("builders-bench-")) {}
    ~BenchFolder() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The table is written once, before the loop, so the passes time the command and not the making of
// its input. Each row takes about 100 bytes, which makes the text roughly 100 MB.
void BM_BuildMEClassifier(benchmark::State& state) {
    BenchFolder dir;
    std::mt19937 gen(0);
    std::string text;
    for (int r = 0; r < 1'000'000; ++r) {
        // Every attribute is followed by a comma and the class, 0 to 2, closes the row, as in
        // "57.0,3.0,...,2". There is no header line.
        for (int c = 0; c < 20; ++c) text += std::to_string(gen() % 100) + ".0,";
        text += std::to_string(gen() % 3) + "\n";
    }
    core::files::write_file_atomic(dir.file("train.csv"), text);
    const std::vector<std::string> args = {dir.file("model.pt"), dir.file("train.csv"), dir.file("val.csv")};
    for (auto _ : state) {
        std::ostringstream out;
        std::ostringstream err;
        core::commands::JobIO io{out, err, "bench"};
        benchmark::DoNotOptimize(builders::run_buildMEClassifier(args, io));
    }
}
BENCHMARK(BM_BuildMEClassifier)->Unit(benchmark::kMillisecond)->Iterations(3);

// A full binary tree of depth 8 per tree: 255 branches and 256 leaves, tab-indented by depth.
std::string dump_of(int trees) {
    std::string tree;
    // Nodes are numbered level by level, so the children of n are 2n+1 and 2n+2, and nodes 255 to
    // 510 are the leaves.
    for (int node = 0; node < 511; ++node) {
        int depth = 0;
        // Halving node + 1 down to 1 counts the levels above the node: node 5 goes 6, 3, 1 and has
        // depth 2.
        for (int n = node + 1; n > 1; n /= 2) ++depth;
        tree += std::string(static_cast<std::size_t>(depth), '\t') + std::to_string(node);
        if (node < 255) {
            // Node 3 becomes "3:[f3<3.125] yes=7,no=8,missing=7" after two tabs; a missing value
            // goes the same way as yes.
            tree += ":[f" + std::to_string(node % 20) + "<" + std::to_string(node) + ".125] yes=" +
                    std::to_string(2 * node + 1) + ",no=" + std::to_string(2 * node + 2) + ",missing=" +
                    std::to_string(2 * node + 1) + "\n";
        } else {
            tree += ":leaf=-0.0" + std::to_string(node) + "\n";
        }
    }
    std::string dump;
    // Every tree has the same text; only the number in its header differs.
    for (int t = 0; t < trees; ++t) dump += "booster[" + std::to_string(t) + "]:\n" + tree;
    return dump;
}

void BM_UpdateOktstate(benchmark::State& state) {
    BenchFolder dir;
    const std::string dump = dump_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A new model for each pass, so no pass adds to the tables of an earlier one. Making it is
        // part of the time measured.
        model::OKTModel okt(dir.file("model.okt"));
        okt.n_classes = 2;
        builders::update_oktstate(okt, state.range(0) / 2, dump);
    }
    // The tree count is the N against which Complexity() fits the times of the three sizes, to
    // show how the cost grows.
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_UpdateOktstate)->Arg(5'000)->Arg(10'000)->Arg(20'000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
