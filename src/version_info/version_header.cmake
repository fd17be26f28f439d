# Turns the version tool's version.env into the C++ header zmk_version_gen.h, one #define per
# constant with '"' and '\' escaped. The header is replaced only when its text changes, so an
# unchanged version recompiles nothing.
#   cmake -DENV_FILE=<version.env> -DHEADER=<zmk_version_gen.h> -P version_header.cmake
file(READ "${ENV_FILE}" _env)
set(_env "\n${_env}")
# The text names no folder, so that a clone in another folder compiles the same source.
get_filename_component(_env_name "${ENV_FILE}" NAME)
set(_text "// Generated at build time from the version tool's ${_env_name}; do not edit.\n#pragma once\n")
foreach(_name ZMK_FULL_VERSION ZMK_SHORT_VERSION ZMK_STAGE ZMK_PEP ZMK_SRV_FULL_TAG ZMK_SRV_SHORT_TAG)
  if(NOT _env MATCHES "\n${_name}=([^\n]*)")
    message(FATAL_ERROR "${ENV_FILE} has no ${_name} line")
  endif()
  set(_value "${CMAKE_MATCH_1}")
  string(REPLACE "\\" "\\\\" _value "${_value}")
  string(REPLACE "\"" "\\\"" _value "${_value}")
  string(APPEND _text "#define ${_name} \"${_value}\"\n")
endforeach()
file(WRITE "${HEADER}.tmp" "${_text}")
file(COPY_FILE "${HEADER}.tmp" "${HEADER}" ONLY_IF_DIFFERENT)
file(REMOVE "${HEADER}.tmp")
