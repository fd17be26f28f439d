#include "backend/priming/modes.hpp"

#include <string>

#include "core/errors.hpp"

namespace quvenor::priming {

void check_favor_class(std::int64_t favor_class) {
    if (favor_class < -1) throw core::ValueError("-O must be -1 or a class id, got " + std::to_string(favor_class));
}

Variant variant_of(std::int64_t favor_class, bool balance) {
    check_favor_class(favor_class);
    if (favor_class == -1 && !balance) return Variant::Plain;
    if (favor_class >= 0) return Variant::Favoured;
    return Variant::Minority;
}

bool becomes_best(Variant variant, double val_acc, double best_acc, double val_rate, double best_rate) {
    if (variant == Variant::Plain) return val_acc > best_acc;
    return val_rate > best_rate || (val_rate == best_rate && val_acc > best_acc);
}

}  // namespace quvenor::priming
