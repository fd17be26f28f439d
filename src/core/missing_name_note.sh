#!/bin/sh
# The linker runs this for each undefined symbol (-Wl,--error-handling-script, CMakeLists.txt) with
# "undefined-symbol" and the symbol's mangled name. A name of core's tables that its table lacks
# (a file declared it with QUVENOR_COMMAND_NAMES or QUVENOR_EXIT_STATUSES) gets a note that names
# the table and the row to add, since the linker places the reference where the name's text was
# read, often inside a standard library header.
[ "$1" = undefined-symbol ] || exit 0
name=$(printf '%s\n' "$2" | c++filt)
case $name in
quvenor::core::commands::names::*)
    echo "note: src/core/commands.def has no row ${name##*::}: add QUVENOR_COMMAND(${name##*::}, ...) there, or name a command it has" >&2
    ;;
quvenor::core::exit_status::*)
    echo "note: src/core/exit_statuses.def has no line ${name##*::}: add QUVENOR_EXIT_STATUS(${name##*::}, ...) there, or name a status it has" >&2
    ;;
esac
exit 0
