// The networks that train_pytorch_sigmoid primes, bit for bit: three small runs (two classes;
// three classes with balanced batches; weak attempts that restart) against the record in
// tests/fixtures/priming/<run>.txt of every weight's float32 bits, the attempts, the output lines
// and the log's epoch lines (learning rate, accuracies, loss sum). A run that differs leaves what
// it made beside the test binary as <run>.actual.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <torch/torch.h>

#include "backend/model/oktmodel.hpp"
#include "backend/network/sequential.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/pytext.hpp"
#include "core/rng.hpp"
#include "support/ostrelle.hpp"
#include "support/paths.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::priming {
namespace {

// `rows` rows of `width` attributes in [-1, 1) and a class: by the attribute sum (two classes:
// its sign; three: its thirds), or drawn at random (`noise`).
std::string table(std::size_t rows, std::size_t width, int classes, bool noise, std::uint32_t seed) {
    core::rng::RandomState rng(seed);
    std::string text;
    for (std::size_t r = 0; r < rows; ++r) {
        double sum = 0;
        for (std::size_t c = 0; c < width; ++c) {
            const double x = rng.uniform(-1.0, 1.0, 1)[0];
            sum += x;
            text += core::py::float_repr(x) + ",";
        }
        std::int64_t label = classes == 2 ? sum > 0 : sum < -0.3 ? 0 : sum < 0.3 ? 1 : 2;
        if (noise) label = rng.randint(0, classes);
        text += std::to_string(label) + "\n";
    }
    return text;
}

// in -> hidden -> ReLU -> outputs with fixed biases (the weights are drawn anew by the run), the
// bias of a single output without dimension as the network builder saves it.
torch::nn::Sequential network(std::int64_t in, std::int64_t hidden, std::int64_t outputs) {
    torch::nn::Linear first(in, hidden), last(hidden, outputs);
    first->bias.set_data(torch::linspace(-0.2, 0.3, hidden));
    last->bias.set_data(outputs == 1 ? torch::tensor(0.125f) : torch::linspace(0.1, -0.1, outputs));
    return torch::nn::Sequential(first, torch::nn::ReLU(), last);
}

std::string hex_bits(float x) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", std::bit_cast<std::uint32_t>(x));
    return text;
}

struct PrimingRun {
    const char* name;
    torch::nn::Sequential net;
    std::size_t width;
    int classes;
    bool noise;
    std::vector<std::string> options;
};

// What a run leaves: attempts, standard output without the elapsed time, the log's epoch lines,
// then each parameter of the stored network as its name, shape and float32 bits.
std::string primed(const PrimingRun& run) {
    testing::TempDir dir;
    network::save(dir.file("model.pt"), run.net);
    dir.write("train.csv", table(300, run.width, run.classes, run.noise, 1));
    dir.write("val.csv", table(100, run.width, run.classes, run.noise, 2));
    model::OKTModel state(dir.file("model.okt"));
    state.test_perc = 0.25;
    state.save();

    std::vector<std::string> args = {"train_pytorch_sigmoid", dir.file("model.pt"), dir.file("train.csv"),
                                     dir.file("val.csv")};
    args.insert(args.end(), run.options.begin(), run.options.end());
    const core::process::Result result = testing::ostrelle(args, {.env = {{"ZMKDEBUG", "INFO"}}});
    EXPECT_EQ(result.exit_status, 0) << result.err;

    std::ostringstream text;
    std::size_t attempts = 0;
    for (std::size_t at = result.err.find("optimizer..."); at != std::string::npos; at = result.err.find("optimizer...", at + 1)) {
        ++attempts;
    }
    text << "attempts " << attempts << "\n";
    std::istringstream out(result.out);
    for (std::string line; std::getline(out, line);) {
        if (!line.starts_with("Priming completed in ")) text << line << "\n";
    }
    std::istringstream log(result.err);
    for (std::string line; std::getline(log, line);) {
        if (line.starts_with("INFO:root:Epoch ")) text << line << "\n";
    }
    state.load();
    const torch::nn::Sequential trained = network::from_value(state.model);
    for (const auto& parameter : trained->named_parameters()) {
        const torch::Tensor values = parameter.value().contiguous();
        text << parameter.key() << " " << values.sizes();
        for (std::int64_t i = 0; i < values.numel(); ++i) text << " " << hex_bits(values.data_ptr<float>()[i]);
        text << "\n";
    }
    return text.str();
}

TEST(PrimedWeights, MatchTheRecordBitForBit) {
    const PrimingRun runs[] = {
        {"two_classes", network(6, 3, 1), 6, 2, false, {"-json", "-max_epochs", "8", "-b_per_e", "30"}},
        {"three_classes_balanced", network(5, 4, 3), 5, 3, false,
         {"-json", "-max_epochs", "6", "-b_per_e", "30", "-balance_batches"}},
        {"restarts", network(3, 2, 1), 3, 2, true, {"-json", "-max_epochs", "6", "-b_per_e", "2"}},
    };
    for (const PrimingRun& run : runs) {
        SCOPED_TRACE(run.name);
        const std::string got = primed(run);
        const std::filesystem::path record =
            std::filesystem::path(quvenor::testing::fixtures_dir()) / "priming" /
            (std::string(run.name) + ".txt");
        const std::string expected = core::files::read_file(record);
        if (got != expected) std::ofstream(std::string(run.name) + ".actual") << got;
        EXPECT_EQ(got, expected);
    }
}

}  // namespace
}  // namespace quvenor::priming
