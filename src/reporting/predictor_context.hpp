// The predictor context: what the driver hands to predictor.jinja, the check that every value
// the template pastes into Python source is a safe literal of its kind, and the helpers that
// turn the driver's raw texts into such literals.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/value.hpp"

namespace quvenor::reporting {

// Refuses with a ValueError a context the generated program could not load or that would carry
// anything but data: a missing key, a model_type of no model kind, a target that is
// neither "" nor one text literal, a mapping that is not a text -> integer mapping (as a Dict or
// as its literal text), a header line not starting with "#", a system meter text that is not a
// docstring block, column_names (an optional key) that are neither None nor a list of texts, and
// for 'RF' a tree table text that is not a one-line tree table literal.
void check_predictor_context(const core::Value& data);

// Python's repr of a text: the literal form of target and model_type.
std::string text_literal(std::string_view s);
// One "# " comment line per item, joined by line feeds; a CR or LF inside an item is written
// as \r or \n so that it cannot end the comment.
std::string comment_lines(const std::vector<std::string>& lines);
// `"""` LF text LF `"""` with every backslash doubled, every `"""` written `\"\"\"` and every
// control character but LF and ESC written as Python escapes it (\x00, \t, \r).
std::string docstring_block(std::string_view text);
// A class-mapping text read as an ordered text -> integer mapping and printed back in literal
// form; anything else is a ValueError.
std::string mapping_literal(std::string_view text);

// str() of a value as the predictor prints it: floats that are not finite in source form
// (float('inf'), -float('inf'), float('nan')) so that the program reads them back.
std::string source_str(const core::Value& v);

}  // namespace quvenor::reporting
