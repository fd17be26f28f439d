// The model kinds' codes in the model state's `modeltype` (reporting/model_kinds.def): a network
// ("NN"), the minimum-effort energy-threshold classifier ("DT"), boosted trees ("RF"). Apart from
// oktmodel.hpp, so that a new model kind rebuilds only the files that name a code.
#pragma once

#include "reporting/model_kinds.hpp"

namespace quvenor::model {

inline constexpr const int& PTMODEL = reporting::NN.code;
inline constexpr const int& ECMODEL = reporting::DT.code;
inline constexpr const int& XGBMODEL = reporting::RF.code;

}  // namespace quvenor::model
