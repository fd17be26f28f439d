# Writes the names of the rows of TABLE that open with one of MACROS (separated by |), NAME being a
# row's first argument and its value the second, in namespace NAMESPACE:
# - with SOURCE, HEADER declares one `extern const TYPE NAME SUFFIX;` per row and SOURCE (which
#   includes the header as INCLUDE) defines each, so that the callers see the names alone;
# - without, HEADER defines one `inline constexpr TYPE NAME SUFFIX = value;` per row.
# Each file is rewritten only when its text changes (the build then goes by its old time), so that
# an edited row that keeps what a file holds rebuilds nothing that depends on that file.
#   cmake -DTABLE=t.def -DMACROS=A|B -DHEADER=names.hpp [-DSOURCE=values.cpp -DINCLUDE=core/names.hpp]
#         -DNAMESPACE=ns -DTYPE=int [-DSUFFIX=[]] -P table_names.cmake
function(write_if_changed path text)
  set(_old "")
  if(EXISTS ${path})
    file(READ ${path} _old)
  endif()
  if(NOT _old STREQUAL text)
    file(WRITE ${path} "${text}")
  endif()
endfunction()

file(READ ${TABLE} _text)
string(REPLACE "|" ";" _macros "${MACROS}")
list(JOIN _macros "|" _alternatives)
string(REGEX MATCHALL "(^|\n)(${_alternatives})\\([A-Za-z0-9_]+, *[^,]+," _rows "${_text}")
get_filename_component(_table ${TABLE} NAME)
set(_opening "// Written by the build from ${_table} (table_names.cmake)")
set(_header "${_opening}: the names of its rows.\n#pragma once\n\nnamespace ${NAMESPACE} {\n\n")
set(_source "${_opening}: the value of each name.\n#include \"${INCLUDE}\"\n\nnamespace ${NAMESPACE} {\n\n")
foreach(_row IN LISTS _rows)
  string(REGEX REPLACE "^\n?[A-Z_]+\\(([A-Za-z0-9_]+), *([^,]+)," "\\1" _name "${_row}")
  string(REGEX REPLACE "^\n?[A-Z_]+\\(([A-Za-z0-9_]+), *([^,]+)," "\\2" _value "${_row}")
  if(DEFINED SOURCE)
    string(APPEND _header "extern const ${TYPE} ${_name}${SUFFIX};\n")
    string(APPEND _source "const ${TYPE} ${_name}${SUFFIX} = ${_value};\n")
  else()
    string(APPEND _header "inline constexpr ${TYPE} ${_name}${SUFFIX} = ${_value};\n")
  endif()
endforeach()
string(APPEND _header "\n}  // namespace ${NAMESPACE}\n")
string(APPEND _source "\n}  // namespace ${NAMESPACE}\n")
write_if_changed(${HEADER} "${_header}")
if(DEFINED SOURCE)
  write_if_changed(${SOURCE} "${_source}")
endif()
