// The steps of one run, in the order the driver takes them. Each reads what the earlier ones left
// in the run and adds to it; a stop records its critical message and throws ExitRequest.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "frontend/driver/run_state.hpp"

namespace quvenor::frontend::options {
struct TableOptions;  // frontend/args_table.hpp
}

namespace quvenor::frontend::driver {

// set_up.cpp: options, command record, checks, verbosity, first session values, JSON target.
void set_up(DriverRun& run, const std::vector<std::string>& args);
// connection.cpp: account commands and the local or cloud backend, version window, usage ping.
void connect_backend(DriverRun& run);
// output_name.cpp: exit hooks, the output file's name, the invocation words, the console header.
void settle_output(DriverRun& run);
// inputs.cpp: files, addresses and .gz inputs fetched, several inputs merged.
void retrieve_inputs(DriverRun& run);
// `text` with each "line N" of the merged table written as the line of its input, "line 12 of
// b.csv"; unchanged for a single input.
std::string name_merged_lines(const DriverRun& run, std::string text);
// The message of `failure` (failure_message, undecodable.hpp) met reading the run's input, told in
// the user's input where several were merged: a quote that never closes as that input's own
// failure, in its words and lines; any other by name_merged_lines.
std::string input_failure_message(const DriverRun& run, const std::exception& failure, const core::ErrorInfo& info);
// columns.cpp: the target column and the ignored and used columns. Without -rank, -usecolumns
// sets the run's ignorecolumns itself: the columns it does not name, which the text it leaves in
// TABLE.ignorecolumns cannot show when they are one column of no name.
void select_columns(DriverRun& run);
bool usecolumns_choose_ignored(const options::TableOptions& TABLE);
// After cleaning: a table of several columns whose every attribute is left out ends the run (51),
// as a headerless table's -ignorecolumns numbers do before it.
void check_attributes_left(const DriverRun& run);
// cleaning_step.cpp: subsampling and the table cleaner (a failure's text: undecodable.hpp).
void subsample_and_clean(DriverRun& run);
// classes.cpp: the class mapping, the target and the cleaned table's size recorded (the class checks
// themselves run inside subsample_and_clean).
void check_classes(DriverRun& run);
// model_kind.cpp: the clean-only stop, the class count and the model kind.
void settle_model_kind(DriverRun& run);
// The name of the model kind the run builds: the one -f names, else the default.
std::string model_kind_name(const DriverRun& run);

// Inside the guard (guard.cpp):
// ranking.cpp
void rank_attributes(DriverRun& run);
// measurement.cpp: split and data meter.
void split_and_measure(DriverRun& run);
// notes.cpp: measurement notes, usage report and the early stops.
void measurement_notes(DriverRun& run);
// build.cpp: the model build; network_stops.cpp: the -onnx and -nopriming stops of network runs.
void build_model(DriverRun& run);
// The build step that build_model runs for the model kind of that name; a kind without one is a
// core::KeyError.
using BuildStep = void (*)(DriverRun&);
BuildStep build_step(std::string_view kind);
void network_stops(DriverRun& run);
// predictor_context.cpp: model information and the predictor template's context.
void model_info_and_context(DriverRun& run);
// predictor_files.cpp: the predictor program (and the validation stub) written.
void write_predictor_files(DriverRun& run);
// validation.cpp: the system meter on the stub.
void validate_predictor(DriverRun& run);
// final_steps.cpp: the final predictor, the bias meter and the executable.
void write_final_predictor(DriverRun& run);
void measure_bias(DriverRun& run);
void package_executable(DriverRun& run);
// After the guard of a run that ended well: a cloud run empties the user's remote folder of what
// it sent there (the cleaned table, the validation stub ...), which counts against its limit.
void clear_remote_folder(const DriverRun& run);

}  // namespace quvenor::frontend::driver
