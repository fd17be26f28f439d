# Writes the source that defines the names of the rows of TABLE that open with one of MACROS
# (separated by |): for each row, NAME being its first argument and its value the second,
# `extern const TYPE NAME SUFFIX = value;` in namespace NAMESPACE. The callers declare the names
# they use themselves (core/exit_status.hpp, core/commands.hpp say how), so that no header holds
# every name. The file is rewritten only when its text changes (the build then goes by its old
# time), so that an edited row that keeps every name and value rebuilds nothing.
#   cmake -DTABLE=t.def -DMACROS=A|B -DSOURCE=names.cpp -DNAMESPACE=ns -DTYPE=int [-DSUFFIX=[]]
#         -P table_names.cmake
file(READ ${TABLE} _text)
string(REPLACE "|" ";" _macros "${MACROS}")
list(JOIN _macros "|" _alternatives)
string(REGEX MATCHALL "(^|\n)(${_alternatives})\\([A-Za-z0-9_]+, *[^,]+," _rows "${_text}")
get_filename_component(_table ${TABLE} NAME)
set(_source "// Written by the build from ${_table} (table_names.cmake): the value of each name.\n\n")
string(APPEND _source "namespace ${NAMESPACE} {\n\n")
foreach(_row IN LISTS _rows)
  string(REGEX REPLACE "^\n?[A-Z_]+\\(([A-Za-z0-9_]+), *([^,]+)," "\\1" _name "${_row}")
  string(REGEX REPLACE "^\n?[A-Z_]+\\(([A-Za-z0-9_]+), *([^,]+)," "\\2" _value "${_row}")
  string(APPEND _source "extern const ${TYPE} ${_name}${SUFFIX} = ${_value};\n")
endforeach()
string(APPEND _source "\n}  // namespace ${NAMESPACE}\n")
set(_old "")
if(EXISTS ${SOURCE})
  file(READ ${SOURCE} _old)
endif()
if(NOT _old STREQUAL _source)
  file(WRITE ${SOURCE} "${_source}")
endif()
