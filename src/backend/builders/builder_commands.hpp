// The compute commands that build the threshold classifier (`buildMEClassifier`, model kind DT)
// and the boosted trees (`measured_xgboost`, model kind RF).
#pragma once

#include <string>
#include <vector>

#include "core/commands.hpp"

namespace quvenor::builders {

// buildMEClassifier MODELFILE TRAININGFILE VALFILE [--verbose] [-stopat F] [-w_zip]
int run_buildMEClassifier(const std::vector<std::string>& args, core::commands::JobIO& io);
// measured_xgboost MODELFILE TRAININGFILE VALFILE
int run_measured_xgboost(const std::vector<std::string>& args, core::commands::JobIO& io);

}  // namespace quvenor::builders
