// The values of quvenor's options, one member each, as the option table (frontend/options.hpp)
// fills them. The members live in groups by what reads them, each in its own header; a step
// includes the groups it reads and reaches them through the run (driver/run_state.hpp), so that
// a member added recompiles its group's readers and the few files that see the whole: the option
// table, its checks, the run that holds them (driver/run_state.cpp) and their tests. An option
// that one step or two read can have a group of its own (docs/guide.md, "A quvenor option").
#pragma once

#include "frontend/args_bias.hpp"
#include "frontend/args_build.hpp"
#include "frontend/args_report.hpp"
#include "frontend/args_service.hpp"
#include "frontend/args_table.hpp"

namespace quvenor::frontend::options {

// The option namespace, one field per setting of a run. A group's initializers are its options'
// defaults (the table reads them from here), apart from the service group's, whose defaults the
// table's inputs give.
struct Args : TableOptions, BuildOptions, ReportOptions, ServiceOptions, BiasOptions {
    bool operator==(const Args&) const = default;
};

}  // namespace quvenor::frontend::options
