/*
 * Builds the text lines of a training run and returns them; the caller decides where they go.
 * Shares pass through percent or percent_of_rate, which round to two decimals before formatting.
 * Rounding, number formatting and the split of the running time follow Python's float rules.
 */
#include "backend/priming/texts.hpp"

#include <cmath>

#include "core/pytext.hpp"

namespace quvenor::priming {

namespace {

std::string fixed2(double x) { return core::py::format(x, ".2f"); }

std::string epoch_head(Variant variant, std::int64_t epoch, std::int64_t max_epochs) {
    const char* blanks = variant == Variant::Plain ? "          " : "    ";
    // Epochs count from 0, so a limit of 50 ends with "Epoch 49/49".
    return "Epoch " + std::to_string(epoch) + "/" + std::to_string(max_epochs - 1) + blanks;
}

std::string lr_text(double lr) { return "lr: " + core::py::format(lr, ".2e"); }

// Python's divmod of floats: the remainder takes the divisor's sign, the quotient is floored.
struct DivMod {
    double div;
    double mod;
};
// For -1 and 60, fmod gives -1 and the quotient 0; the signs differ, so the result becomes
// quotient -1 and remainder 59.
DivMod divmod(double x, double y) {
    double mod = std::fmod(x, y);
    double div = (x - mod) / y;
    if (mod != 0.0) {
        if ((y < 0) != (mod < 0)) {
            mod += y;
            div -= 1.0;
        }
    } else {
        // A zero remainder still carries the divisor's sign, as in Python.
        mod = std::copysign(0.0, y);
    }
    double floordiv;
    if (div != 0.0) {
        floordiv = std::floor(div);
        // Division may land just below a whole number: 2.9999999 floors to 2, and the difference
        // above 0.5 lifts it back to 3.
        if (div - floordiv > 0.5) floordiv += 1.0;
    } else {
        floordiv = std::copysign(0.0, x / y);
    }
    return {floordiv, mod};
}

}  // namespace

double percent(double share) { return core::py::round(100 * share, 2); }

// The factor must stay a float literal; a double would widen the rate first and could change the
// last printed digit.
double percent_of_rate(float rate) { return core::py::round(static_cast<double>(100.0f * rate), 2); }

// Epoch -1 stands for the state before training. The plain variant ignores val_rate.
std::string startup_line(Variant variant, std::int64_t max_epochs, double lr, double val_acc, float val_rate) {
    std::string line = epoch_head(variant, -1, max_epochs) + lr_text(lr) + ", val_acc: " + fixed2(percent(val_acc)) + "%";
    if (variant == Variant::Favoured) line += ", val_favored_class_TPR: " + fixed2(percent_of_rate(val_rate)) + "%";
    if (variant == Variant::Minority) line += ", val_minority_class_TPR: " + fixed2(percent_of_rate(val_rate)) + "%";
    return line;
}

std::string epoch_line(Variant variant, const EpochFigures& f) {
    std::string line = epoch_head(variant, f.epoch, f.max_epochs) + lr_text(f.lr) +
                       ", train_acc: " + fixed2(percent(f.epoch_acc)) + "%, " +
                       "train_loss: " + core::py::format(core::py::round(f.e_loss, 3), ".3f") +
                       ", val_acc: " + fixed2(percent(f.val_acc)) + "%";
    if (variant == Variant::Plain) return line;
    const char* tracked = variant == Variant::Favoured ? "favored" : "minority";
    // The training rate is a double and the validation rate a float, hence the two different
    // percent functions.
    return line + ", train_TPR_for_" + tracked + "_class: " + fixed2(percent(f.train_TPR)) + "%" +
           ", val_TPR: " + fixed2(percent_of_rate(f.val_rate)) + "%";
}

std::string progress_line(std::int64_t epoch, std::int64_t max_epochs, double epoch_acc, double val_acc) {
    // A limit of one epoch leaves no divisor; its only epoch is the whole run.
    const double progress = max_epochs == 1 ? 100.0
                                            : static_cast<double>(100 * epoch) / static_cast<double>(max_epochs - 1);
    return "{\"Epoch\":" + std::to_string(epoch) + ", \"Train_acc\":" + core::py::float_repr(percent(epoch_acc)) +
           ", \"Val_acc\":" + core::py::float_repr(percent(val_acc)) +
           ", \"Progress_percent\":" + core::py::float_repr(core::py::round(progress, 2)) + "}";
}

// Each step splits the remainder of the one before: 90061 seconds leave 1 day and 3661, then 1
// hour and 61, then 1 minute and 1 second.
std::string completion_line(double seconds) {
    const DivMod days = divmod(seconds, 86400);
    const DivMod hours = divmod(days.mod, 3600);
    const DivMod minutes = divmod(hours.mod, 60);
    // Equals the remainder of the minutes step, because 60 divides both 3600 and 86400.
    const double secs = divmod(seconds, 60).mod;
    return "Priming completed in " + core::py::format(days.div, ".0f") + "d " + core::py::format(hours.div, ".0f") +
           "h " + core::py::format(minutes.div, ".0f") + "m " + core::py::format(secs, ".0f") + "s";
}

// Takes a share between 0 and 1, not a percentage. The variant changes only the label, so one
// figure can be printed under two names.
std::string best_line(Variant variant, double best_acc_to_report) {
    const char* label = variant == Variant::Plain      ? "Best Acc: "
                        : variant == Variant::Favoured ? "Best TPR for Favored Class: "
                                                       : "Best TPR for Minority Class: ";
    return label + core::py::float_repr(percent(best_acc_to_report)) + "%";
}

}  // namespace quvenor::priming
