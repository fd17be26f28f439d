// The three ways the priming loop judges and reports an epoch, chosen from its favoured class and
// its balancing flag.
#pragma once

#include <cstdint>

namespace quvenor::priming {

// Plain: no favoured class and no balancing; favoured: a favoured class (balancing or not);
// minority: balancing alone, tracking the rarest class.
enum class Variant { Plain, Favoured, Minority };

// The variant of a favoured class (-1 for none) and a balancing flag. A favoured class below -1
// favours no class, yet it is not -1: the minority variant, balancing or not.
Variant variant_of(std::int64_t favor_class, bool balance);

// Whether an epoch becomes the best one. Plain: its validation accuracy beats the best one.
// Class variants: its validation rate of the tracked class beats the best rate, or equals it
// while the accuracy beats the best accuracy. Comparisons with NaN never hold.
bool becomes_best(Variant variant, double val_acc, double best_acc, double val_rate, double best_rate);

}  // namespace quvenor::priming
