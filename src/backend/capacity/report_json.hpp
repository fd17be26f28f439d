// The DataMeterReport: the data meter's measurements as one JSON document, kept in the model
// state as `measurement_dict`.
#pragma once

#include <string>
#include <vector>

#include "backend/capacity/progression.hpp"
#include "backend/model/oktmodel.hpp"

namespace quvenor::capacity {

// The report of a progression as an ordered document: counts, parameter counts and
// progression items as integers; shares, risks, accuracies and generalisations as floats;
// advice as the texts "True" and "False".
core::Value datameter_report(const std::vector<ProgressionEntry>& results);

// Stores the report in okt.measurement_dict (the state is not saved) and returns its one-line
// JSON text.
std::string jsonout(const std::vector<ProgressionEntry>& results, model::OKTModel& okt);

}  // namespace quvenor::capacity
