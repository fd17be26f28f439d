// The report filters: plain functions over template values, each registered under its own name
// (filter_registry.hpp). The first parameter is the value before the bar; the others follow in
// the order a template passes them. An argument a template lacks arrives as the undefined value,
// which stays distinct from None throughout. Diagnostics go to the logger "reporting.reporting".
#pragma once

#include <cstdint>
#include <string>

#include "templating/object.hpp"

namespace quvenor::reporting {

using templating::Object;

// Parameter documentation (parameters.hpp holds the table).
Object get_parameter(const Object& parameter1);
bool decode_maybe_param(const Object& parameter1, const Object& parameter2);
Object describeParameter(const Object& parameter);

// Names, labels and texts.
std::string detectUndefined(const Object& variable);
std::string decodeClassifier(const Object& classifer_type);
std::string formatRecommendations(const Object& blurbs, const Object& prefix_string = Object::text("    "));
bool isHeaderless(const Object& command);
Object lookupName(const Object& idx_or_string, const Object& names);
Object extractLabelsFromMap(const Object& mapp, const Object& label_count);
std::string getTemplateDir(const Object& template_file);
std::string stripWord(const Object& blurb, const Object& strip_word);

// Rates of one class's confusion counts TP, FP, FN and TN; 0.0 unless the denominator is > 0.
double TPR(const Object& stats);
double PPV(const Object& stats);
double NPV(const Object& stats);
double FPR(const Object& stats);
double FNR(const Object& stats);
double FDR(const Object& stats);
double FOR(const Object& stats);
double TS(const Object& stats);
double F1(const Object& stats);
double ACC(const Object& stats);
double TNR(const Object& stats);

// Numbers and labels in fixed-width columns.
std::int64_t countDigits(const Object& number);
std::string percent(const Object& number, const Object& width = Object::integer(8),
                    const Object& precision = Object::integer(2));
std::string percentChange(const Object& number, const Object& width = Object::integer(8),
                          const Object& precision = Object::integer(2));
std::string percent100(const Object& number, const Object& width = Object::integer(8),
                       const Object& precision = Object::integer(2));
std::string rightInt(const Object& number, const Object& width = Object::integer(8));
std::string rightFloat(const Object& number, const Object& width = Object::integer(8),
                       const Object& precision = Object::integer(2));
std::string rightStr(const Object& label, const Object& width = Object::integer(9));

// Time stamps (seconds since the epoch) and durations.
std::string secondsToDuration(const Object& secs);
std::string formatTime(const Object& timestamp, const Object& format_string = Object::text("%m/%d/%Y, %H:%M %Z"));
std::string formatTimeNow(const Object& format_string = Object::text("%m/%d/%Y %H:%M"));
std::string formatDuration(const Object& now, const Object& then, const Object& format_string = Object::text("%H:%M"));
bool isDurationSignificant(const Object& now, const Object& then);
std::string formatDurationExact(const Object& now, const Object& then);

}  // namespace quvenor::reporting
