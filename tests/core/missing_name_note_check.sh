#!/bin/sh
# A command name or exit status that core's tables lack fails the link of the file that names it,
# and the linker's note names the table and the row to add (src/core/missing_name_note.sh).
#   missing_name_note_check.sh COMPILER SOURCE_DIR LINK_OPTION
set -eu
cxx=$1
src=$2
option=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/names.cpp" <<'CPP'
#include <string>

#include "core/commands.hpp"
#include "core/exit_status.hpp"

QUVENOR_COMMAND_NAMES(NO_SUCH_COMMAND)
QUVENOR_EXIT_STATUSES(NO_SUCH_STATUS)

int main() {
    const std::string name = quvenor::core::commands::names::NO_SUCH_COMMAND;
    return quvenor::core::exit_status::NO_SUCH_STATUS + static_cast<int>(name.size());
}
CPP
if "$cxx" -std=c++20 -O2 -g1 -I"$src/src" "$work/names.cpp" -o "$work/names" "$option" 2>"$work/err"; then
    echo "a program naming NO_SUCH_COMMAND and NO_SUCH_STATUS linked" >&2
    exit 1
fi
status=0
for note in "note: src/core/commands.def has no row NO_SUCH_COMMAND: add QUVENOR_COMMAND(NO_SUCH_COMMAND, ...) there" \
            "note: src/core/exit_statuses.def has no line NO_SUCH_STATUS: add QUVENOR_EXIT_STATUS(NO_SUCH_STATUS, ...) there"; do
    if ! grep -qF "$note" "$work/err"; then
        echo "the link's errors lack: $note" >&2
        status=1
    fi
done
[ $status -eq 0 ] || cat "$work/err" >&2
exit $status
