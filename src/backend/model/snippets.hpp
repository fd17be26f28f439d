// The predictor snippet folder and file names the model state module keeps, and the reader of a
// snippet. The product ships no snippet files and writes its predictors from templates.
#pragma once

#include <string>

namespace quvenor::model {

inline constexpr const char* TEMPLATEDIR = "templates";
inline constexpr const char* NNSTDLIB = "NN_stdlib.pyt";
inline constexpr const char* XGBSTDLIB = "XGB_stdlib.pyt";
inline constexpr const char* XGBTURBO = "XGB_turbo.pyt";
inline constexpr const char* ECNUMPY = "EC_numpy.pyt";
inline constexpr const char* NNNUMPY = "NN_numpy.pyt";

// The whole text of the file `filename` in TEMPLATEDIR (relative to the current folder).
// OSErrors name the file.
std::string insertModule(const std::string& filename);

}  // namespace quvenor::model
