// The priming loop's lines, to the character.
#include <gtest/gtest.h>

#include <limits>

#include "backend/priming/texts.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::priming {
namespace {

// The training rate takes this double; the validation rate is a float and gets a NaN of its own
// type below.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(PrimingTexts, StartUpAndEpochLines) {
    // The number after the slash is the last epoch's index, so 69 epochs print as 68. The plain
    // line has ten spaces before the rate and no class rate at its end, the others have four
    // spaces and a rate named after their variant.
    EXPECT_EQ(startup_line(Variant::Plain, 69, 0.001, 0.95, 0.0f), "Epoch -1/68          lr: 1.00e-03, val_acc: 95.00%");
    EXPECT_EQ(startup_line(Variant::Favoured, 2, 0.05, 0.5, 0.25f),
              "Epoch -1/1    lr: 5.00e-02, val_acc: 50.00%, val_favored_class_TPR: 25.00%");
    EXPECT_EQ(startup_line(Variant::Minority, 2, 0.1, 1.0, std::numeric_limits<float>::quiet_NaN()),
              "Epoch -1/1    lr: 1.00e-01, val_acc: 100.00%, val_minority_class_TPR: nan%");
    // 3/800 as a float32 rate times 100 is 0.375 in 32 bits, which rounds to 0.38; in 64 bits it
    // would be 0.3749... and round to 0.37.
    EXPECT_EQ(startup_line(Variant::Favoured, 2, 0.1, 1.0, 3.0f / 800.0f),
              "Epoch -1/1    lr: 1.00e-01, val_acc: 100.00%, val_favored_class_TPR: 0.38%");

    // The class rates are not set here, as the plain line prints neither of them.
    EpochFigures f{.epoch = 0, .max_epochs = 69, .lr = 0.001, .epoch_acc = 0.975, .e_loss = 12.3456, .val_acc = 0.95};
    EXPECT_EQ(epoch_line(Variant::Plain, f),
              "Epoch 0/68          lr: 1.00e-03, train_acc: 97.50%, train_loss: 12.346, val_acc: 95.00%");
    f.train_TPR = 0.5;
    f.val_rate = 0.125f;
    EXPECT_EQ(epoch_line(Variant::Favoured, f), "Epoch 0/68    lr: 1.00e-03, train_acc: 97.50%, train_loss: 12.346, "
                                                "val_acc: 95.00%, train_TPR_for_favored_class: 50.00%, val_TPR: 12.50%");
    // A rate without a value must come out as "nan%" and leave the rest of the line intact.
    f.train_TPR = NaN;
    f.val_rate = std::numeric_limits<float>::quiet_NaN();
    f.e_loss = 0.0;
    EXPECT_EQ(epoch_line(Variant::Minority, f), "Epoch 0/68    lr: 1.00e-03, train_acc: 97.50%, train_loss: 0.000, "
                                                "val_acc: 95.00%, train_TPR_for_minority_class: nan%, val_TPR: nan%");
}

// The progress is 100 * epoch / (max_epochs - 1), rounded to two decimals: 3 of 61 gives 300 / 60
// = 5.0 and 3 of 69 gives 4.41. A single epoch would divide by zero and counts as 100.0.
TEST(PrimingTexts, ProgressLinesParseAsJson) {
    const struct {
        std::int64_t epoch, max_epochs;
        double train, val;
        std::string line;
    } cases[] = {
        {3, 61, 0.975, 0.95, R"({"Epoch":3, "Train_acc":97.5, "Val_acc":95.0, "Progress_percent":5.0})"},
        {3, 69, 0.975, 0.95, R"({"Epoch":3, "Train_acc":97.5, "Val_acc":95.0, "Progress_percent":4.41})"},
        {0, 2, 1.0, 0.0, R"({"Epoch":0, "Train_acc":100.0, "Val_acc":0.0, "Progress_percent":0.0})"},
        {1, 2, 0.123456, 0.98765, R"({"Epoch":1, "Train_acc":12.35, "Val_acc":98.77, "Progress_percent":100.0})"},
        {0, 1, 0.5, 0.5, R"({"Epoch":0, "Train_acc":50.0, "Val_acc":50.0, "Progress_percent":100.0})"},
        {1, 3, 0.5, 0.5, R"({"Epoch":1, "Train_acc":50.0, "Val_acc":50.0, "Progress_percent":50.0})"},
    };
    std::string lines;
    for (const auto& c : cases) {
        EXPECT_EQ(progress_line(c.epoch, c.max_epochs, c.train, c.val), c.line);
        lines += c.line + "\n";
    }
    // Python parses each line and writes it again with the same separators. The text survives only
    // if it is valid JSON with its numbers already in Python's form, such as 100.0 rather than
    // 100.
    EXPECT_EQ(testing::python("import json, sys\nfor line in sys.stdin: print(json.dumps(json.loads(line), separators=(', ', ':')))\n", lines),
              lines);
}

TEST(PrimingTexts, CompletionAndBestLines) {
    // The seconds are rounded after the minutes are split off, so 59.7 prints as 60s and does not
    // carry into a minute. A half goes to the even number, which makes 2.5 print as 2s.
    EXPECT_EQ(completion_line(59.7), "Priming completed in 0d 0h 0m 60s");
    EXPECT_EQ(completion_line(0.4), "Priming completed in 0d 0h 0m 0s");
    EXPECT_EQ(completion_line(3725.2), "Priming completed in 0d 1h 2m 5s");
    EXPECT_EQ(completion_line(90061.0), "Priming completed in 1d 1h 1m 1s");
    EXPECT_EQ(completion_line(2.5), "Priming completed in 0d 0h 0m 2s");

    // Percentages are rounded to two decimals without padding but keep at least one, hence 97.5
    // and 100.0 beside 12.35.
    EXPECT_EQ(best_line(Variant::Plain, 0.975), "Best Acc: 97.5%");
    EXPECT_EQ(best_line(Variant::Plain, 1.0), "Best Acc: 100.0%");
    EXPECT_EQ(best_line(Variant::Favoured, 0.123456), "Best TPR for Favored Class: 12.35%");
    EXPECT_EQ(best_line(Variant::Minority, 0.0), "Best TPR for Minority Class: 0.0%");
}

}  // namespace
}  // namespace quvenor::priming
