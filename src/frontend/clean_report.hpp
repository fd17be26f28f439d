// The report of a clean-only run and its state file "clean.state".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/value.hpp"
#include "frontend/args_table.hpp"

namespace quvenor::frontend {

struct CleanReport {
    core::Value report;  // class_mapping (when in use), target, ignore_labels, ignore_columns, num_attributes, num_classes
    std::string mapping_line;
    std::string target_line;
    std::string ignorelabels_line;
    std::string ignorecolumns_line;
};

// Builds the report and writes "clean.state" in the current folder (a failure raises).
CleanReport get_clean_report(const options::TableOptions& TABLE, const std::string& classmap,
                             const core::Value& remapping,
                             const std::vector<std::string>& ignorelabels,
                             const std::vector<std::string>& igncol, std::int64_t n_classes,
                             std::int64_t n_attrs);

}  // namespace quvenor::frontend
