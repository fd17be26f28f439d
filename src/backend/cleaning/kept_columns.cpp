#include "backend/cleaning/kept_columns.hpp"

#include <algorithm>
#include <optional>

#include "backend/cleaning/header.hpp"
#include "core/errors.hpp"
#include "core/pytext.hpp"

namespace quvenor::cleaning {
namespace {

// int() of a headerless entry; nullopt for a whole number beyond int64, which names no column.
std::optional<std::int64_t> headerless_index(const std::string& entry) {
    try {
        return core::py::parse_int(entry);
    } catch (const core::OverflowError&) {
        return std::nullopt;
    }
}

}  // namespace

std::vector<std::int64_t> all_but_target(const std::vector<std::string>& header,
                                         std::int64_t target_column) {
    std::vector<std::int64_t> kept;
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(header.size()); ++i)
        if (i != target_column) kept.push_back(i);
    return kept;
}

std::vector<std::int64_t> get_idxs_to_keep(const std::vector<std::string>& header,
                                           const std::vector<std::string>& ignorecolumns,
                                           bool headerless, std::int64_t target_column) {
    // The ignored columns as indexes: by name, or by number without a header.
    std::vector<std::int64_t> ignored;
    for (const auto& entry : ignorecolumns) {
        if (!headerless) {
            ignored.push_back(index_of(header, entry));
        } else if (auto index = headerless_index(entry)) {
            ignored.push_back(*index);
        }
    }
    if (std::find(ignored.begin(), ignored.end(), target_column) != ignored.end())
        throw core::ValueError("The target column " + std::to_string(target_column) +
                               " is among those columns being ignored.");
    // Every column in order, but the target and the ignored ones.
    std::vector<bool> dropped(header.size(), false);
    for (std::int64_t i : ignored)
        if (i >= 0 && i < static_cast<std::int64_t>(header.size())) dropped[static_cast<std::size_t>(i)] = true;
    std::vector<std::int64_t> kept;
    for (std::int64_t i : all_but_target(header, target_column))
        if (!dropped[static_cast<std::size_t>(i)]) kept.push_back(i);
    return kept;
}

}  // namespace quvenor::cleaning
