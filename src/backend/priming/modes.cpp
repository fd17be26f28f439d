/*
 * Maps the loop's settings to a variant and decides by strict comparisons whether an epoch
 * replaces the best, so a full tie keeps the earlier one.
 */
#include "backend/priming/modes.hpp"

namespace quvenor::priming {

Variant variant_of(std::int64_t favor_class, bool balance) {
    if (favor_class == -1 && !balance) return Variant::Plain;
    if (favor_class >= 0) return Variant::Favoured;
    return Variant::Minority;
}

bool becomes_best(Variant variant, double val_acc, double best_acc, double val_rate, double best_rate) {
    if (variant == Variant::Plain) return val_acc > best_acc;
    return val_rate > best_rate || (val_rate == best_rate && val_acc > best_acc);
}

}  // namespace quvenor::priming
