# Writes OUTPUT: a C++ source whose function FUNCTION returns every file below TEMPLATE_DIR
# with its name (the path below the folder), its key ("tmpl_" + SHA-1 of the name) and its bytes.
# Run as `cmake -DTEMPLATE_DIR=... -DOUTPUT=... -DFUNCTION=... -P embed_templates.cmake`.
file(GLOB_RECURSE files RELATIVE ${TEMPLATE_DIR} ${TEMPLATE_DIR}/*)
list(SORT files)
set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS files)
  file(READ ${TEMPLATE_DIR}/${name} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){20})" "\\1\n    " bytes "${bytes}")
  string(SHA1 digest "${name}")
  string(APPEND arrays "const unsigned char data_${index}[] = {\n    ${bytes}0x00};\n")
  string(APPEND entries "        {\"tmpl_${digest}\", \"${name}\", {reinterpret_cast<const char*>(data_${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
if(index EQUAL 0)
  set(table "    return {};\n")
else()
  set(table "    static const StoredTemplate table[] = {\n${entries}    };\n    return table;\n")
endif()
get_filename_component(folder ${TEMPLATE_DIR} NAME)
# The text names no absolute folder, so that a clone in another folder compiles the same source.
set(text "// Generated from the folder ${folder} by embed_templates.cmake; do not edit.
#include \"reporting/template_store.hpp\"

namespace quvenor::reporting {

namespace {
${arrays}}  // namespace

std::span<const StoredTemplate> ${FUNCTION}() {
${table}}

}  // namespace quvenor::reporting
")
file(WRITE ${OUTPUT}.tmp "${text}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
