// The priming loop on tiny tables: the weights it keeps, its stop rules, the restart signal and the
// schedule's first steps.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include <torch/torch.h>

#include "backend/capacity/log_capture.hpp"
#include "backend/priming/train_model.hpp"
#include "core/rng.hpp"

namespace quvenor::priming {
namespace {

using capacity::testing::LogCapture;

// One attribute and the class: x > 0 is class 1 (`flipped`: class 0).
torch::Tensor separable(bool flipped = false) {
    // Four values lie on each side of 0 and none on it, so a unit with bias 0 gets all rows right
    // or all wrong, depending on the sign of its weight.
    const std::vector<float> xs = {-2.0f, -1.5f, -1.0f, -0.5f, 0.5f, 1.0f, 1.5f, 2.0f};
    torch::Tensor data = torch::empty({static_cast<std::int64_t>(xs.size()), 2});
    for (std::size_t i = 0; i < xs.size(); ++i) {
        data[static_cast<std::int64_t>(i)][0] = xs[i];
        // The inequality of the two flags works as an exclusive or: `flipped` inverts the label of
        // each row.
        data[static_cast<std::int64_t>(i)][1] = (xs[i] > 0) != flipped ? 1.0f : 0.0f;
    }
    return data;
}

// Rows that no network can tell apart, half of each class.
torch::Tensor indistinct() {
    // The attribute is 0 in each row and the labels alternate, so any network gives all rows the
    // same answer and is right on exactly half of them.
    torch::Tensor data = torch::zeros({10, 2});
    for (std::int64_t i = 0; i < 10; ++i) data[i][1] = static_cast<float>(i % 2);
    return data;
}

// Builds a network with the output weight * x + bias, so a test can choose its accuracy at entry:
// on separable(), weight 1 starts at 100% and weight -1 at 0%.
torch::nn::Sequential one_unit(float weight, float bias) {
    torch::nn::Linear layer(1, 1);
    layer->weight.set_data(torch::tensor({{weight}}));
    layer->bias.set_data(torch::tensor({bias}));
    return torch::nn::Sequential(layer);
}

// Keeps the objects that one call of train_model works on. A Sequential is a handle to a shared
// module, so `model` and the network given to the optimizer are the same parameters. The optimizer
// must be declared before the scheduler, since members are built in declaration order and the
// scheduler's constructor receives it.
struct Loop {
    torch::nn::Sequential model;
    torch::optim::Adam optimizer;
    ReduceLROnPlateau scheduler;
    EarlyStopping early_stopping{20};
    std::ostringstream out;

    explicit Loop(torch::nn::Sequential network, double lr = 0.1, ReduceLROnPlateau::Options schedule = {0.1, 2})
        : model(network), optimizer(network->parameters(), torch::optim::AdamOptions(lr)), scheduler(optimizer, schedule) {}

    // Gives the settings common to the tests; a test changes single fields before it calls
    // train_model. The early-stopping patience of 20 is longer than any run in this file, so it
    // does not end one.
    TrainModelArgs args(torch::Tensor train, torch::Tensor val, std::int64_t max_epochs) {
        return {.model = model,
                .criterion = torch::nn::AnyModule(torch::nn::BCEWithLogitsLoss()),
                .optimizer = optimizer,
                .scheduler = scheduler,
                .train_tensor = train,
                .val_tensor = val,
                .max_epochs = max_epochs,
                .min_train_acc = 0.999,
                .epsilon = 0.05,
                .batch_size = 4,
                .b_per_e = 10,
                .verbose = false,
                .json = true,
                .early_stopping = early_stopping};
    }
};

// Returns one line for each pass and leaves out the start-up line, which is numbered -1.
std::vector<std::string> epoch_lines(const LogCapture& log) {
    std::vector<std::string> lines;
    for (const auto& line : log.lines())
        if (line.starts_with("Epoch ") && !line.starts_with("Epoch -1/")) lines.push_back(line);
    return lines;
}

TEST(PrimingLoop, KeepsTheBestWeightsNotTheLast) {
    // Perfect on the validation rows at entry; training on flipped labels only makes it worse.
    core::rng::seed(0);
    Loop loop(one_unit(1.0f, 0.0f));
    // The copy has to be taken before training, which changes the parameters in place.
    const Weights entry = snapshot(*loop.model);
    LogCapture log;
    const auto result = train_model(loop.args(separable(true), separable(), 3), loop.out);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->best_acc_to_report, 1.0);
    // The entry weights get each flipped training row wrong, so the reported training accuracy
    // belongs to the same weights as the best validation accuracy, not to the last pass.
    EXPECT_EQ(result->best_train_acc, 0.0);
    for (std::size_t i = 0; i < entry.size(); ++i) {
        EXPECT_TRUE(torch::equal(loop.model->named_parameters()[entry[i].first], entry[i].second)) << entry[i].first;
    }
    EXPECT_EQ(epoch_lines(log).size(), 3u);
    // The last pass ends at 0% on the validation rows. This proves that the weights had moved
    // away, so the equality above comes from putting them back.
    EXPECT_NE(epoch_lines(log).back().find("val_acc: 0.00%"), std::string::npos) << epoch_lines(log).back();
    EXPECT_EQ(log.count("Best Acc: 100.0%"), 1u);
    EXPECT_EQ(log.count("best train acc: 0.0"), 1u);
    EXPECT_EQ(log.count("best val acc: 1.0"), 1u);
    // The seconds depend on the machine and stay open; the order of the two closing lines and the
    // end of the output are fixed.
    EXPECT_TRUE(std::regex_search(loop.out.str(), std::regex("Priming completed in 0d 0h 0m \\d+s\nBest Acc: 100.0%\n$")))
        << loop.out.str();
}

TEST(PrimingLoop, ReachesAllRowsAndStopsOnTheSixthCountedPass) {
    // Starting perfect with a threshold of 0.999 ends after six passes. With a threshold of 1.0 a
    // perfect pass does not count, since the accuracy must lie above it, and all 12 passes run.
    // The 0 in the first case means that the number of passes is not checked, as it depends on how
    // fast the inverted start is unlearned.
    const struct {
        float weight;
        double min_train_acc;
        std::size_t epochs;
    } cases[] = {{-1.0f, 0.999, 0}, {1.0f, 0.999, 6}, {1.0f, 1.0, 12}};
    for (const auto& c : cases) {
        core::rng::seed(0);
        Loop loop(one_unit(c.weight, 0.0f));
        TrainModelArgs args = loop.args(separable(), separable(), 12);
        args.min_train_acc = c.min_train_acc;
        LogCapture log;
        const auto result = train_model(args, loop.out);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->best_acc_to_report, 1.0);
        EXPECT_EQ(result->best_train_acc, 1.0);
        const auto lines = epoch_lines(log);
        if (c.epochs != 0) {
            EXPECT_EQ(lines.size(), c.epochs) << c.min_train_acc;
        }
        // From an inverted start it learns the rule, then counts six passes at 100%.
        std::size_t perfect = 0;
        for (const auto& line : lines) perfect += line.find("train_acc: 100.00%") != std::string::npos;
        if (c.min_train_acc < 1.0) {
            EXPECT_EQ(perfect, 6u);
            EXPECT_NE(lines.back().find("train_acc: 100.00%"), std::string::npos);
        }
    }
}

// The signal is an empty result. It needs a remaining restart and a fifth pass: with none left the
// run goes through all ten, and with max_epochs 4 the pass numbered 4 never comes.
TEST(PrimingLoop, RestartSignalInTheFifthEpoch) {
    const struct {
        std::int64_t num_restarts, max_epochs;
        bool restart;
    } cases[] = {{1, 10, true}, {4, 10, true}, {0, 10, false}, {3, 4, false}};
    for (const auto& c : cases) {
        Loop loop(one_unit(0.3f, 0.1f));
        TrainModelArgs args = loop.args(indistinct(), indistinct(), c.max_epochs);
        // Without mini-batches no weight changes, so the accuracy stays at one half in each pass.
        args.b_per_e = 0;
        args.num_restarts = c.num_restarts;
        const auto result = train_model(args, loop.out);
        EXPECT_EQ(!result.has_value(), c.restart) << c.num_restarts << " " << c.max_epochs;
        const std::string out = loop.out.str();
        // Each progress line holds one opening brace, so the braces count the lines. A restart
        // leaves four, as the fifth pass ends before it writes its own, and the completion line is
        // missing too.
        const auto progress = std::count(out.begin(), out.end(), '{');
        EXPECT_EQ(progress, c.restart ? 4 : c.max_epochs);
        EXPECT_EQ(out.find("Priming completed") == std::string::npos, c.restart);
    }
}

TEST(PrimingLoop, ScheduleStepsFromTheThirdPassWithTheLastLossSum) {
    // Without mini-batches every loss sum is 0.0: the first step (third pass) sets the best, each
    // later one is a bad step, and with no patience it halves the rate.
    Loop loop(one_unit(0.3f, 0.1f), 0.1, {.factor = 0.5, .patience = 0});
    TrainModelArgs args = loop.args(indistinct(), indistinct(), 6);
    args.b_per_e = 0;
    LogCapture log;
    ASSERT_TRUE(train_model(args, loop.out).has_value());
    std::vector<std::string> rates;
    // A rate such as 1.00e-01 is eight characters long. The fourth line already shows 5.00e-02, so
    // a pass prints the rate after its own scheduler step.
    for (const auto& line : epoch_lines(log)) rates.push_back(line.substr(line.find("lr: ") + 4, 8));
    EXPECT_EQ(rates, (std::vector<std::string>{"1.00e-01", "1.00e-01", "1.00e-01", "5.00e-02", "2.50e-02", "1.25e-02"}));
    EXPECT_NE(epoch_lines(log).front().find("train_loss: 0.000"), std::string::npos);
}

TEST(PrimingLoop, MinorityVariantTracksTheRarestClass) {
    core::rng::seed(0);
    Loop loop(one_unit(-1.0f, 0.0f));
    torch::Tensor train = separable();
    // The arguments take only the address of the indices, so these must live until train_model
    // returns.
    const ClassIndices indices = class_indices_of(train, 2);
    TrainModelArgs args = loop.args(train, separable(), 4);
    args.balance = true;
    args.class_indices = &indices;
    // Both classes have four rows here, so it is this setting and not the table that makes class 1
    // the tracked one.
    args.minority_class = 1;
    LogCapture log;
    const auto result = train_model(args, loop.out);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(log.count("Using Balanced Mini-Batches"), 1u);
    EXPECT_EQ(log.count("Checking wether minority class TPR improved..."), 4u);
    // Weight -1 gets each row wrong at entry, hence 0% for both figures; later passes have room to
    // improve.
    EXPECT_EQ(log.count("Epoch -1/3    lr: 1.00e-01, val_acc: 0.00%, val_minority_class_TPR: 0.00%"), 1u);
    for (const auto& line : epoch_lines(log)) {
        EXPECT_TRUE(line.starts_with("Epoch ") && line.find("    lr: ") != std::string::npos) << line;
        EXPECT_NE(line.find(", train_TPR_for_minority_class: "), std::string::npos) << line;
    }
    EXPECT_EQ(log.count("Best TPR for Minority Class: "), 1u);
    // The log reports the best class rate, while the output stream still ends with a line on the
    // accuracy.
    EXPECT_NE(loop.out.str().find("\nBest Acc: "), std::string::npos);
}

TEST(PrimingLoop, SnapshotsKeepShapesAndValues) {
    torch::nn::Linear hidden(2, 3), output(3, 1);
    // A bias without dimensions differs from the usual one of length 1. Restoring must bring back
    // this shape, not only the value.
    output->bias.set_data(torch::tensor(0.25f));
    torch::nn::Sequential net(hidden, torch::nn::ReLU(), output);
    const Weights kept = snapshot(*net);
    {
        // PyTorch refuses to change a parameter in place while it records gradients. The change
        // itself shows that the snapshot does not share memory with the network.
        torch::NoGradGuard no_grad;
        for (auto& p : net->parameters()) p.add_(1.0);
    }
    restore(*net, kept);
    EXPECT_EQ(output->bias.dim(), 0);
    EXPECT_EQ(output->bias.item<float>(), 0.25f);
    for (const auto& [name, tensor] : kept) EXPECT_TRUE(torch::equal(net->named_parameters()[name], tensor)) << name;
}

}  // namespace
}  // namespace quvenor::priming
