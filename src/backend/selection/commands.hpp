// The compute commands `attribute_select` and `split_trainval`.
#pragma once

#include <string>
#include <vector>

#include "core/commands.hpp"

namespace quvenor::selection {

// `attribute_select CLEANDATA ATTRIB_SELECTED_DATA [-json] [-accuracy_aware] [-k N]
// [-optimize_test_accuracy] [-O N] [-just_rank] [-keep TEXT]`: prints the AttributeRankReport,
// writes the chosen columns and the label to ATTRIB_SELECTED_DATA (which may be CLEANDATA) and
// records the ranking in the model state beside CLEANDATA.
int run_attribute_select(const std::vector<std::string>& args, core::commands::JobIO& io);

// `split_trainval VALIDATIONCSV -inputfile P [-trainfile T] [-riskoverfit] [--cleanfile]
// [-forcesplit N]`: rewrites P with clean labels, writes the validation and training parts
// (training to io.out without T) and records the shares and the training part's capacity in the
// model state beside P.
int run_split_trainval(const std::vector<std::string>& args, core::commands::JobIO& io);

}  // namespace quvenor::selection
