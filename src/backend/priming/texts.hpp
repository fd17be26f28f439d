// The texts of the priming loop: its start-up and epoch lines in the log, the JSON progress line
// of every epoch, and its closing lines.
#pragma once

#include <cstdint>
#include <string>

#include "backend/priming/modes.hpp"

namespace quvenor::priming {

// 100 x a share, rounded to two decimals; for a 32-bit class rate the product is formed in 32 bits
// and then widened.
double percent(double share);
double percent_of_rate(float rate);

// "Epoch -1/<max_epochs - 1>" and the learning rate and validation accuracy before training; the
// class variants add the validation rate of the tracked class.
std::string startup_line(Variant variant, std::int64_t max_epochs, double lr, double val_acc, float val_rate);

struct EpochFigures {
    std::int64_t epoch = 0;
    std::int64_t max_epochs = 0;
    double lr = 0.0;
    double epoch_acc = 0.0;   // training accuracy
    double e_loss = 0.0;      // sum of the batch losses
    double val_acc = 0.0;
    double train_TPR = 0.0;   // class variants: training rate of the tracked class
    float val_rate = 0.0f;    // class variants: its validation rate
};
std::string epoch_line(Variant variant, const EpochFigures& figures);

// {"Epoch":3, "Train_acc":97.5, "Val_acc":95.0, "Progress_percent":5.0}: the accuracies in percent
// and 100 x epoch / (max_epochs - 1), each rounded to two decimals (100.0 for a limit of one epoch).
std::string progress_line(std::int64_t epoch, std::int64_t max_epochs, double epoch_acc, double val_acc);

// "Priming completed in 0d 1h 2m 5s": whole days, hours and minutes, the seconds rounded.
std::string completion_line(double seconds);

// The log's best line: "Best Acc: ", "Best TPR for Favored Class: " or "Best TPR for Minority
// Class: " and the percentage ("97.5%"); the standard output's line is always "Best Acc: ...".
std::string best_line(Variant variant, double best_acc_to_report);

}  // namespace quvenor::priming
