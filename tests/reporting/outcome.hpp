// What a filter call gives, as one comparable text: its result, or "!Kind: message".
#pragma once

#include <exception>
#include <string>

#include "core/errors.hpp"
#include "templating/object.hpp"
#include "templating/text.hpp"

namespace quvenor::reporting::testing {

inline std::string shown(const templating::Object& v) { return templating::to_repr(v); }
inline std::string shown(const std::string& s) { return s; }
// Wraps the double as a number Object, so that it prints as the same value would from a filter.
inline std::string shown(double d) { return templating::to_repr(templating::Object::number(d)); }
inline std::string shown(bool b) { return b ? "True" : "False"; }
inline std::string shown(std::int64_t i) { return std::to_string(i); }

template <typename F>
std::string outcome(F&& call) {
    try {
        // The type of the call's result picks the overload of shown; the call runs inside the try,
        // so its own exception becomes text too.
        return shown(call());
    } catch (const std::exception& e) {
        const auto info = core::describe(e);
        return "!" + info.kind + ": " + info.message;
    }
}

}  // namespace quvenor::reporting::testing
