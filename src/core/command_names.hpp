// The names of the compute commands, one constant each (core/commands.def): the command table
// registers a command under its name, its usage starts with it, and a job line's first word names
// it. Only the files that name a command include this header.
#pragma once

namespace quvenor::core::commands::names {

#define QUVENOR_COMMAND(constant, name, ns, fn) inline constexpr char constant[] = name;
#define QUVENOR_ENGINE_COMMAND QUVENOR_COMMAND
#include "core/commands.def"
#undef QUVENOR_ENGINE_COMMAND
#undef QUVENOR_COMMAND

}  // namespace quvenor::core::commands::names
