// Splits template source into tokens: literal text, the {{ }} and {% %} delimiters and the
// tokens of the expressions between them. Comments, raw blocks and `-` white-space control
// are resolved here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quvenor::templating {

struct Token {
    enum class Type { Data, VariableBegin, VariableEnd, BlockBegin, BlockEnd, Name, String, Integer, Float, Operator, End };
    Type type;
    std::string value;  // text of data, names, operators and (decoded) strings
    int line;
    std::int64_t int_value = 0;
    double float_value = 0.0;

    bool is_name(std::string_view n) const { return type == Type::Name && value == n; }
    bool is_op(std::string_view op) const { return type == Type::Operator && value == op; }
};

// Line breaks become "\n" and one trailing line break is dropped, as Jinja's defaults do.
std::string normalise_source(std::string_view source);

// TemplateSyntaxError for malformed tags, strings or comments.
std::vector<Token> tokenize(std::string_view source, const std::string& template_name);

}  // namespace quvenor::templating
