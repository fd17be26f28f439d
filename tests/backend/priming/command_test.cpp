// train_pytorch_sigmoid run as its own program on network files, tables and model states written
// here: its standard output, its log, what it stores in the model state and what it leaves alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <torch/torch.h>

#include "backend/capacity/engine.hpp"
#include "backend/model/oktmodel.hpp"
#include "backend/network/sequential.hpp"
#include "backend/priming/settings.hpp"
#include "core/process.hpp"
#include "core/pytext.hpp"
#include "core/rng.hpp"
#include "support/ostrelle.hpp"
#include "support/paths.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::priming {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Rows of `width` attributes in [-1, 1) and a class from the rule: two classes split by the sign
// of the attribute sum, three by its thirds, one class, or no rule at all (`Labels::Alternating`,
// with every attribute 0).
enum class Labels { Two, Three, One, Alternating };

// Builds the CSV text row by row from a generator seeded by the caller, so the same arguments give
// the same table. The label is the last column, and there is no header line.
std::string table(std::size_t rows, std::size_t width, Labels labels, std::uint32_t seed) {
    core::rng::RandomState rng(seed);
    std::string text;
    for (std::size_t r = 0; r < rows; ++r) {
        double sum = 0;
        std::string line;
        for (std::size_t c = 0; c < width; ++c) {
            // One draw per cell in reading order. Alternating rows draw nothing, so their table
            // does not depend on the seed.
            const double x = labels == Labels::Alternating ? 0.0 : rng.uniform(-1.0, 1.0, 1)[0];
            sum += x;
            line += core::py::float_repr(x) + ",";
        }
        int label = 0;
        if (labels == Labels::Two) label = sum > 0;
        // For example, a sum of -0.5 gives class 0, 0.1 gives class 1 and 0.4 gives class 2.
        if (labels == Labels::Three) label = sum < -0.3 ? 0 : sum < 0.3 ? 1 : 2;
        // Even rows are class 0 and odd rows class 1, with equal inputs throughout, so whatever a
        // network answers is right for exactly half of an even number of rows.
        if (labels == Labels::Alternating) label = static_cast<int>(r % 2);
        text += line + std::to_string(label) + "\n";
    }
    return text;
}

// in -> hidden -> ReLU -> outputs, the output bias without dimension for one output, as the
// network builder saves it.
torch::nn::Sequential hidden_network(std::int64_t in, std::int64_t hidden, std::int64_t outputs) {
    torch::nn::Linear first(in, hidden), last(hidden, outputs);
    // Linear creates a bias of shape [1] for one output; this replaces it with one that has no
    // dimension, which ends up in the state as a plain float instead of a list.
    if (outputs == 1) last->bias.set_data(torch::tensor(0.125f));
    return torch::nn::Sequential(first, torch::nn::ReLU(), last);
}

// A working folder with the four files a run needs. `dir` is declared first because members are
// initialised in that order and the paths are built from it.
struct Folder {
    testing::TempDir dir;
    std::string model = dir.file("model.pt");
    std::string train = dir.file("train.csv");
    std::string val = dir.file("val.csv");
    std::string state = dir.file("model.okt");

    // Writes 200 training and 100 validation rows from different seeds, so the two tables differ
    // where values are drawn. `test_perc` is stored in the state, where the command reads it; 1.0
    // stands for data without a split.
    Folder(const torch::nn::Sequential& network, Labels labels, double test_perc = 0.4, std::size_t width = 2) {
        network::save(model, network);
        dir.write("train.csv", table(200, width, labels, 1));
        dir.write("val.csv", table(100, width, labels, 2));
        model::OKTModel s(state);
        s.test_perc = test_perc;
        // A marker value: finding it again after a run means that the run did not write a
        // validation accuracy.
        s.val_accuracy = 0.125;
        s.save();
    }

    // train_pytorch_sigmoid on the folder's files; with a `level`, its log at that level.
    core::process::Result prime(std::vector<std::string> options, const std::string& level = "") const {
        // The command's name and its three file arguments go in front of the options. The vector
        // was passed by value, so the caller's list stays as it was.
        options.insert(options.begin(), {"train_pytorch_sigmoid", model, train, val});
        testing::OstrelleRun run;
        // The log level travels through the environment of the child process; without it the
        // program runs at its default level.
        if (!level.empty()) run.env["ZMKDEBUG"] = level;
        return testing::ostrelle(options, run);
    }

    // Reads the file anew on each call, so the result shows what was on disk at that moment and
    // does not follow later runs.
    model::OKTModel load() const {
        model::OKTModel s(state);
        s.load();
        return s;
    }
};

// A final newline does not produce an extra empty entry, so "a\nb\n" gives two lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(PrimingCommand, TwoClassRunPrintsProgressAndStoresTheTrainedNetwork) {
    Folder folder(hidden_network(2, 3, 1), Labels::Two);
    const std::string network_before = folder.dir.read("model.pt");
    // The number of epochs is not `-max_epochs` itself but int(2 x 2 x ln 2) = 2 for two classes.
    // That makes two progress lines, followed by the elapsed time and the best accuracy.
    const auto run = folder.prime({"-json", "-max_epochs", "2", "-b_per_e", "5"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\{"Epoch":0, "Train_acc":[0-9.]+, "Val_acc":[0-9.]+, "Progress_percent":0\.0\})")));
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\{"Epoch":1, "Train_acc":[0-9.]+, "Val_acc":[0-9.]+, "Progress_percent":100\.0\})")));
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(Priming completed in 0d 0h 0m \d+s)")));
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(Best Acc: \d+\.\d{1,2}%)"))) << lines[3];
    EXPECT_EQ(testing::python("import json, sys\nfor line in list(sys.stdin)[:2]: print(sorted(json.loads(line)))\n", run.out),
              "['Epoch', 'Progress_percent', 'Train_acc', 'Val_acc']\n['Epoch', 'Progress_percent', 'Train_acc', 'Val_acc']\n");
    // Training leaves the network file alone; the trained network is stored in the model state.
    EXPECT_EQ(folder.dir.read("model.pt"), network_before);

    const model::OKTModel s = folder.load();
    EXPECT_EQ(s.modeltype, core::Value(1));
    EXPECT_EQ(s.n_classes, core::Value(2));
    EXPECT_EQ(s.target_acc, core::Value(1.0));
    EXPECT_EQ(s.MEC, core::Value(13));  // (2 + 1) x 3, then min((3 + 1) x 1, 9)
    EXPECT_EQ(s.n_output_logits, core::Value(1));
    ASSERT_TRUE(s.w_h.is_list());
    // One row of weights per hidden unit and one column per input, so 3 rows of 2.
    EXPECT_EQ(s.w_h.size(), 3u);
    EXPECT_EQ(s.w_h[0].size(), 2u);
    EXPECT_EQ(s.b_h.size(), 3u);
    EXPECT_EQ(s.w_o.size(), 1u);
    EXPECT_TRUE(s.b_o.is_float()) << core::py::repr(s.b_o);
    ASSERT_TRUE(s.accuracy.is_float());
    ASSERT_TRUE(s.val_accuracy.is_float());
    EXPECT_NE(s.val_accuracy, core::Value(0.125));
    // The printed figure is the stored validation accuracy in percent, rounded to two places:
    // 0.875 would show as 87.5%.
    EXPECT_THAT(lines[3], HasSubstr(core::py::float_repr(core::py::round(100 * s.val_accuracy.as_float(), 2)) + "%"));
    // 200 is the number of training rows written by Folder.
    EXPECT_EQ(s.capacity_utilized,
              core::Value(accuracy_capacity(s.accuracy.as_float(), s.val_accuracy.as_float(), 200)));
    // The state's network is the trained one, with the weight lists' values.
    const torch::nn::Sequential stored = network::from_value(s.model);
    EXPECT_EQ(stored->size(), 3u);
    // The state's lists hold doubles while the network's weight is float32, so the list value is
    // narrowed before the two are compared.
    EXPECT_EQ(stored->ptr(0)->as<torch::nn::Linear>()->weight[0][1].item<float>(), static_cast<float>(s.w_h[0][1].as_float()));
}

TEST(PrimingCommand, ThreeClassesAndAOneLayerNetwork) {
    Folder folder(hidden_network(2, 4, 3), Labels::Three);
    // With three classes, int(1 x 3 x ln 3) = 3 epochs are run. Progress is measured against the
    // last epoch, number 2, which gives 0, 50 and 100 percent.
    const auto run = folder.prime({"-json", "-max_epochs", "1", "-b_per_e", "5"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 5u) << run.out;
    for (const auto& [line, progress] : {std::pair{0, "0.0"}, {1, "50.0"}, {2, "100.0"}}) {
        EXPECT_THAT(lines[static_cast<std::size_t>(line)], HasSubstr("\"Progress_percent\":" + std::string(progress) + "}"));
    }
    // The state is read here through the program's own get_model_info command, so the stored value
    // is also checked as a user would see it.
    const auto info = testing::ostrelle({"get_model_info", folder.state});
    ASSERT_EQ(info.exit_status, 0) << info.err;
    EXPECT_THAT(info.out, HasSubstr("'n_output_logits': 3"));

    // One layer of three outputs: its weights become w_h and b_h; w_o and b_o stay as loaded.
    // Without a split the capacity used is the network's own and the validation accuracy stays.
    Folder single(torch::nn::Sequential(torch::nn::Linear(2, 3)), Labels::Three, 1.0);
    const auto one = single.prime({"-max_epochs", "1", "-b_per_e", "5"}, "INFO");
    ASSERT_EQ(one.exit_status, 0) << one.err;
    const model::OKTModel s = single.load();
    EXPECT_EQ(s.w_h.size(), 3u);
    EXPECT_EQ(s.b_h.size(), 3u);
    EXPECT_EQ(s.w_o, core::Value(core::List{}));
    EXPECT_EQ(s.b_o, core::Value(core::List{}));
    EXPECT_EQ(s.n_output_logits, core::Value(3));
    // Three outputs with two weights and a bias each: (2 + 1) x 3 = 9.
    EXPECT_EQ(s.MEC, core::Value(9));
    EXPECT_EQ(s.capacity_utilized, core::Value(9));
    EXPECT_EQ(s.val_accuracy, core::Value(0.125));
    EXPECT_THAT(one.err, HasSubstr("INFO:root:w_o: []\n"));
    // Epochs are numbered from 0, so the three epochs of this run are logged against a last number
    // of 2.
    EXPECT_THAT(one.err, HasSubstr("INFO:root:Epoch -1/2          lr: "));
}

TEST(PrimingCommand, OptionsWithoutEffectAndTheTargetAsGiven) {
    Folder folder(hidden_network(2, 3, 1), Labels::Two);
    const auto plain = folder.prime({"-stopat", "95", "-max_epochs", "1", "-b_per_e", "3"});
    ASSERT_EQ(plain.exit_status, 0) << plain.err;
    const model::OKTModel first = folder.load();
    // The help text gives a range of 0 to 1.0, yet 95 is stored exactly as typed and not rescaled
    // to 0.95.
    EXPECT_EQ(first.target_acc, core::Value(95.0));
    // This run starts from the state that the previous one saved. Equal weights and accuracy
    // afterwards show both that the extra options change nothing and that training does not pick
    // up from the stored network.
    const auto given = folder.prime({"-stopat", "95", "-epsilon", "0.5", "-lr", "0.01", "--verbose", "-max_epochs", "1", "-b_per_e", "3"});
    ASSERT_EQ(given.exit_status, 0) << given.err;
    // Twenty characters is the length of "Priming completed in"; the elapsed time that follows may
    // differ between the runs.
    EXPECT_EQ(given.out.substr(0, 20), plain.out.substr(0, 20));
    const model::OKTModel second = folder.load();
    EXPECT_EQ(second.w_h, first.w_h);
    EXPECT_EQ(second.accuracy, first.accuracy);

    const auto usage = folder.prime({"-b", "2.5"}, "INFO");
    // A malformed option ends with status 2 while the arguments are parsed, before the command
    // logs that it starts, unlike the later failures that end with 255.
    EXPECT_EQ(usage.exit_status, 2);
    EXPECT_EQ(usage.out, "");
    EXPECT_THAT(usage.err, HasSubstr("argument -b: invalid int value: '2.5'"));
    EXPECT_THAT(usage.err, Not(HasSubstr("Starting")));
    // The help screen is argparse's for the same table.
    const auto help = testing::ostrelle({"train_pytorch_sigmoid", "-h"});
    EXPECT_EQ(help.exit_status, 0);
    // Python's argparse renders the expected screen at 80 columns. A change to an option, default
    // or help text in the program has to be made in this table as well.
    EXPECT_EQ(help.out, testing::python(R"(
import argparse, os
os.environ['COLUMNS'] = '80'
p = argparse.ArgumentParser(prog='train_pytorch_sigmoid', description='Train PyTorch model generated by Ostrelle(tm)')
p.add_argument('MODELFILE', type=str, help='Filename of model (produced by Ostrelle(tm))')
p.add_argument('TRAININGFILE', type=str, help='Cleaned training data as CSV (produced by Ostrelle(tm))')
p.add_argument('VALFILE', type=str, help='Cleaned validation data as CSV (produced by Ostrelle(tm))')
stop = 'Stop when train_acc>min_train_acc and |val_acc-train_acc|<epsilon'
p.add_argument('-max_epochs', type=int, default=50, help='max number of epochs to stop after')
p.add_argument('-min_train_acc', type=float, default=0.999, help=stop)
p.add_argument('-epsilon', type=float, default=0.05, help=stop)
p.add_argument('-lr', type=float, default=0.001, help='learning rate')
p.add_argument('-b', type=int, default=64, help='batch size(increase from 10000 if you have a GPU to speed up training)')
p.add_argument('-b_per_e', type=int, default=1000, help='minibatches per epoch')
p.add_argument('--verbose', action='store_true', help='Output Intermediate Prints')
p.add_argument('-stopat', type=float, default=1.0, help='Max Accuracy Threshold 0-1.0')
p.add_argument('-json', action='store_true', default=False, help='report measurements as json')
p.add_argument('-balance_batches', action='store_true', default=False, help='Force batches to be balanced')
p.add_argument('-O', type=int, default=-1, help='Force batches to be balanced in all classes except puts twice the probability on favored class')
p.print_help()
)"));
}

TEST(PrimingCommand, FailuresEndWithMinusOneAndChangeNothing) {
    const struct {
        const char* name;
        Labels labels;
        std::vector<std::string> options;
        const char* why;
    } cases[] = {
        {"no state", Labels::Two, {}, "Processing ended due to: [Errno 2] No such file or directory: '"},
        {"one class", Labels::One, {}, "Processing ended due to: "},
        // Balanced batches or not: no row of the class to favour is drawn, none is measured.
        {"favoured beyond the classes", Labels::Two, {"-O", "2"},
         "Processing ended due to: -O 2 names no class of "},
        {"favoured beyond the classes, balanced", Labels::Two, {"-O", "7", "-balance_batches"},
         "Processing ended due to: -O 7 names no class of "},
        {"not a network", Labels::Two, {}, "is not a network file"},
    };
    // Each case gets its own folder, because a case may delete or overwrite files, and ends before
    // the first epoch is logged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder(hidden_network(2, 3, 1), c.labels);
        // The Folder constructor has just written a state, so the case without one has to remove
        // it again.
        if (std::string(c.name) == "no state") std::filesystem::remove(folder.state);
        if (std::string(c.name) == "not a network") folder.dir.write("model.pt", "def classify(rows):\n    return rows\n");
        const std::string network = folder.dir.read("model.pt");
        // An empty string stands for an absent state. The check after the run then also fails if
        // the command created a state where there was none.
        const std::string state = std::filesystem::exists(folder.state) ? folder.dir.read("model.okt") : "";
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"-max_epochs", "1", "-b_per_e", "2"});
        const auto run = folder.prime(options, "INFO");
        // An exit code of -1 is reported by the system as its low eight bits, 255.
        EXPECT_EQ(run.exit_status, 255);
        EXPECT_EQ(run.out, "");
        EXPECT_THAT(run.err, HasSubstr(c.why));
        EXPECT_THAT(run.err, HasSubstr("ERROR:root:Processing ended due to: "));
        EXPECT_THAT(run.err, Not(HasSubstr("Ending NN Training.")));
        EXPECT_THAT(run.err, Not(HasSubstr("Epoch 0/")));
        EXPECT_EQ(folder.dir.read("model.pt"), network);
        EXPECT_EQ(std::filesystem::exists(folder.state) ? folder.dir.read("model.okt") : "", state);
    }
    // By default only the failure line shows.
    Folder folder(hidden_network(2, 3, 1), Labels::One);
    const auto quiet = folder.prime({});
    EXPECT_EQ(quiet.exit_status, 255);
    // One newline means one line of output on the error stream, so no log lines accompany the
    // failure.
    EXPECT_EQ(count(quiet.err, "\n"), 1u) << quiet.err;
}

TEST(PrimingCommand, BalancedBatchesTrackTheMinorityClass) {
    Folder folder(hidden_network(2, 3, 1), Labels::Two);
    const auto run = folder.prime({"-json", "-max_epochs", "2", "-b_per_e", "5", "-balance_batches"}, "INFO");
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(count(run.err, "Using Balanced Mini-Batches"), 1u);
    // Row numbers are grouped into one set per class, and the log names the classes found, here 0
    // and 1.
    EXPECT_THAT(run.err, HasSubstr("INFO:root:Data Indices Broken into sets by labels:[{0}, {1}]\n"));
    EXPECT_THAT(run.err, HasSubstr("INFO:root:Best TPR for Minority Class: "));
    // Two epochs are run, so the last epoch number shown after the slash is 1.
    EXPECT_THAT(run.err, HasSubstr("INFO:root:Epoch 0/1    lr: "));
    EXPECT_THAT(run.err, HasSubstr(", train_TPR_for_minority_class: "));
    EXPECT_THAT(lines_of(run.out).back(), ::testing::StartsWith("Best Acc: "));
}

TEST(PrimingCommand, FirstAttemptWeightsAreTorchsXavierDraws) {
    // Rows of zeros and hidden units that stay off: the one epoch's mini-batch moves no weight and
    // no hidden bias, so the stored ones are those drawn for the first attempt.
    torch::nn::Sequential network = hidden_network(2, 3, 1);
    // With inputs of 0 each hidden unit computes -0.5, which ReLU turns into 0. The gradient of
    // the output weights is multiplied by that 0, and none flows back through the inactive units,
    // so just the output bias can move.
    network->ptr(0)->as<torch::nn::Linear>()->bias.set_data(torch::full({3}, -0.5f));
    Folder folder(network, Labels::Alternating);
    // int(1 x 2 x ln 2) = 1 epoch of a single mini-batch.
    const auto run = folder.prime({"-max_epochs", "1", "-b_per_e", "1"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const model::OKTModel s = folder.load();
    // Both matrices come from one generator seeded with 0, so the order counts: the hidden weights
    // are drawn first and the output weights continue from there.
    const std::string expected = testing::python(
        "import torch\n"
        "torch.manual_seed(0)\n"
        "w0 = torch.empty(3, 2)\n"
        "torch.nn.init.xavier_uniform_(w0)\n"
        "w2 = torch.empty(1, 3)\n"
        "torch.nn.init.xavier_uniform_(w2)\n"
        "print(w0.tolist())\n"
        "print(w2.tolist())\n");
    EXPECT_EQ(core::py::str(s.w_h) + "\n" + core::py::str(s.w_o) + "\n", expected);
    const torch::nn::Sequential saved = network::load(folder.model);
    // The redraw covers weights only. The hidden biases must still equal those in the network
    // file, which was read back here for the comparison.
    EXPECT_EQ(s.b_h, core::Value(core::List{saved->ptr(0)->as<torch::nn::Linear>()->bias[0].item<double>(),
                                            saved->ptr(0)->as<torch::nn::Linear>()->bias[1].item<double>(),
                                            saved->ptr(0)->as<torch::nn::Linear>()->bias[2].item<double>()}));
}

TEST(PrimingCommand, WeakAttemptsRestartUpToFourTimes) {
    // Rows no network can tell apart: every fifth epoch stays at 50%, so each attempt that may
    // restart does, and the fifth attempt runs to the epoch limit of int(4 x 2 x ln 2) = 5.
    Folder folder(hidden_network(2, 3, 1), Labels::Alternating);
    // The log level is raised because the attempts are counted from log lines, while the epochs
    // are counted from the JSON on standard output.
    const auto run = folder.prime({"-json", "-max_epochs", "4", "-b_per_e", "1"}, "INFO");
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(count(run.err, "Using the ADAM optimizer..."), 5u);
    // Logged once for the whole run, although five attempts are started.
    EXPECT_EQ(count(run.err, "Reinitializing the built neural network with Xavier prior to priming(SGD)"), 1u);
    // Each of the four attempts that restart prints four epoch lines, and the last attempt prints
    // all five: 16 + 5 = 21.
    EXPECT_EQ(count(run.out, "{\"Epoch\":"), 4u * 4u + 5u);
    EXPECT_EQ(count(run.out, "Priming completed in "), 1u);
}

// The network risk that the capacity engine measures on a training file of three columns read
// as 32-bit floats, as priming reads it.
double train_risk(const std::string& path) {
    // Reads the table into one flat array, row after row. The loop header counts a row after each
    // line, and every line must have exactly three fields to agree with the fixed column count.
    std::ifstream in(path);
    core::csv::Table t{0, 3, {}};
    for (std::string line; std::getline(in, line); ++t.rows) {
        std::istringstream fields(line);
        // Parsed as a double and then narrowed to float, since the measured risk has to come from
        // the same rounded values that priming sees.
        for (std::string f; std::getline(fields, f, ',');) t.data.push_back(static_cast<float>(std::stod(f)));
    }
    return capacity::multiclasscapreq_np_fast(t, 2).risk_NN;
}

TEST(PrimingCommand, TrainedWeightsEqualAnIndependentReference) {
    // Labels of the sign of x0 * x1 with a fifth of them flipped: four attempts learn too little
    // by their fifth epoch and restart, the last one trains on to the epoch limit and keeps a
    // trained epoch. The reference draws from numpy's and torch's own generators; the risk is the
    // capacity engine's.
    torch::nn::Sequential network = hidden_network(2, 3, 1);
    // Linear starts with random biases, and the hidden ones are taken from the file as they are.
    // Fixed values keep the number of attempts the same from run to run.
    network->ptr(0)->as<torch::nn::Linear>()->bias.set_data(torch::tensor({0.25f, -0.5f, 0.125f}));
    Folder folder(network, Labels::Two);
    // Python prints both tables in one go, 40 rows and then 20, each closed by a line "--" that
    // serves as the separator.
    const std::string tables = testing::python(R"(import numpy as np
rs = np.random.RandomState(0)
for n in (40, 20):
    x = np.round(rs.uniform(-1, 1, size=(n, 2)), 3)
    y = (x[:, 0] * x[:, 1] > 0) ^ (rs.uniform(size=n) < 0.2)
    print("".join("%r,%r,%d\n" % (a, b, c) for (a, b), c in zip(x, y)), end="--\n")
)");
    const std::size_t cut = tables.find("--\n");
    folder.dir.write("train.csv", tables.substr(0, cut));
    // The second table starts 3 characters after the first separator and ends 3 before the end of
    // the text, so 6 characters besides `cut` are taken off the length.
    folder.dir.write("val.csv", tables.substr(cut + 3, tables.size() - cut - 6));
    // Gives int(6 x 2 x ln 2) = 8 epochs at most, each of 5 mini-batches of 8 rows. The same 6, 8
    // and 5 are handed to the reference script below and have to be changed together with these.
    const auto run = folder.prime({"-max_epochs", "6", "-b", "8", "-b_per_e", "5"}, "INFO");
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const model::OKTModel s = folder.load();
    // Laid out exactly as the reference script prints its result, because the two texts are
    // compared as a whole.
    const std::string ours = "attempts " + std::to_string(count(run.err, "INFO:root:Using the ADAM optimizer...\n")) +
                             "\nw_h " + core::py::repr(s.w_h) + "\nb_h " + core::py::repr(s.b_h) + "\nw_o " +
                             core::py::repr(s.w_o) + "\nb_o " + core::py::repr(s.b_o) + "\naccuracy " +
                             core::py::repr(s.accuracy) + " val_accuracy " + core::py::repr(s.val_accuracy) + "\n";
    // Sets sys.argv before running the script, so that it sees the files, the risk and the three
    // settings as its command line. It can read the same network file because the run above left
    // it unchanged.
    const std::string reference = testing::python(
        "import sys\nsys.argv = ['priming_reference.py', " + core::py::repr_str(folder.model) +
        ", " + core::py::repr_str(folder.train) + ", " + core::py::repr_str(folder.val) + ", " +
        core::py::repr_str(core::py::float_repr(train_risk(folder.train))) +
        ", '6', '8', '5']\nexec(open(" +
        core::py::repr_str(quvenor::testing::source_dir() +
                           "/tests/backend/priming/priming_reference.py") +
        ").read())\n");
    EXPECT_EQ(ours, reference);
    // Equality alone would also hold if both sides stopped after fewer attempts. This makes sure
    // that the data still lead to four restarts and a fifth attempt.
    EXPECT_EQ(reference.rfind("attempts 5\n", 0), 0u) << reference;
}

}  // namespace
}  // namespace quvenor::priming
