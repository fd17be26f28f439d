// The names of the compute commands, one constant each: the command table registers a command
// under its name, its usage starts with it, and a job line's first word names it.
#pragma once

namespace quvenor::core::commands::names {

inline constexpr char ATTRIBUTE_SELECT[] = "attribute_select";
inline constexpr char AUTOSIZING_THERMAL_NN[] = "autosizing_thermal_NN";
inline constexpr char BACKENDVERSION[] = "backendversion";
inline constexpr char BIAS_METER[] = "bias_meter";
inline constexpr char BUILD_ME_CLASSIFIER[] = "buildMEClassifier";
inline constexpr char CAPACITY[] = "capacity";
inline constexpr char EXPORT[] = "export";
inline constexpr char GET_MODEL_INFO[] = "get_model_info";
inline constexpr char MEASURED_XGBOOST[] = "measured_xgboost";
inline constexpr char MODEL_METER_PT[] = "model_meter_pt";
inline constexpr char PREDICT_BUILD_TIME[] = "predict_build_time";
inline constexpr char PREDICT_RIGOR_TIME[] = "predict_rigor_time";
inline constexpr char PREDICT_SGD_TIME[] = "predict_sgd_time";
inline constexpr char PRINTMODEL_PT[] = "printmodel_pt";
inline constexpr char SPLIT_TRAINVAL[] = "split_trainval";
inline constexpr char SYSTEM_METER[] = "system_meter";
inline constexpr char TO_PYTHON_PREDICTOR[] = "toPythonPredictor";
inline constexpr char TRAIN_PYTORCH_SIGMOID[] = "train_pytorch_sigmoid";
inline constexpr char TRAIN_RIGOR[] = "train_rigor";

}  // namespace quvenor::core::commands::names
