// XGBoost's C API behind the engine boundary (engine.hpp): the library is opened on the first call
// that needs it, after the environment is settled, and its functions are reached through this
// table. Only backend/builders/booster.cpp computes with it.
#pragma once

#include <xgboost/c_api.h>

namespace quvenor::engine {

#define QUVENOR_XGBOOST_FUNCTIONS(X)                                                                              \
    X(XGBGetLastError)                                                                                            \
    X(XGBSetGlobalConfig)                                                                                         \
    X(XGBRegisterLogCallback)                                                                                     \
    X(XGDMatrixCreateFromMat_omp)                                                                                 \
    X(XGDMatrixSetFloatInfo)                                                                                      \
    X(XGDMatrixFree)                                                                                              \
    X(XGBoosterCreate)                                                                                            \
    X(XGBoosterFree)                                                                                              \
    X(XGBoosterSetParam)                                                                                          \
    X(XGBoosterUpdateOneIter)                                                                                     \
    X(XGBoosterEvalOneIter)                                                                                       \
    X(XGBoosterPredictFromDMatrix)                                                                                \
    X(XGBoosterDumpModelEx)                                                                                       \
    X(XGBoosterFeatureScore)

// The functions, under their C names.
struct XGBoost {
#define QUVENOR_XGBOOST_POINTER(name) decltype(&::name) name = nullptr;
    QUVENOR_XGBOOST_FUNCTIONS(QUVENOR_XGBOOST_POINTER)
#undef QUVENOR_XGBOOST_POINTER
};

// The bound library, opened once; an ImportError when the library or one of its functions is
// missing (the next call tries again).
const XGBoost& xgboost();

}  // namespace quvenor::engine
