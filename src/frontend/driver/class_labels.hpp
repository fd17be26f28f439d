// The class labels in the order of their class ids, as the reports name confusion-matrix rows.
#pragma once

#include <cstdint>
#include <string>

#include "core/value.hpp"

namespace quvenor::frontend::driver {

// For the mapping text "{}": the texts "0" to n_classes - 1. Otherwise `classmap` is read as a
// literal mapping of labels to integer class ids (only read, never run) and its labels are
// listed by ascending id; labels with equal ids keep the mapping's order, and each label keeps
// its kind. A text that is not such a mapping is a ValueError, a non-integer id a TypeError.
core::Value confusion_matrix_labels(const std::string& classmap, std::int64_t n_classes);

}  // namespace quvenor::frontend::driver
