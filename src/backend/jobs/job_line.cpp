/*
 * Turns caller-supplied values into checked words and joins them into a job line. The free
 * functions either return a usable word or value, or throw a ValueError that names the parameter.
 * JobLine then keeps two forms in step through add: the bare words for the command, and a display
 * text in which paths may carry quotes. The quotes exist only in the text, never in the words.
 */
#include "backend/jobs/job_line.hpp"

#include <charconv>
#include <cmath>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/pytext.hpp"

namespace quvenor::jobs {

namespace {

[[noreturn]] void refuse(std::string_view param, std::string_view expected, const core::Value& got) {
    throw core::ValueError(std::string(param) + " must be " + std::string(expected) + ", not " + core::py::repr(got));
}

bool all_digits(std::string_view s) {
    // Without this, an empty text or a lone "-" would pass as a number.
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool is_integer_text(std::string_view s) {
    if (!s.empty() && s.front() == '-') s.remove_prefix(1);
    return all_digits(s);
}

// "-?([0-9]+(\.[0-9]*)?|\.[0-9]+)"
bool is_decimal_text(std::string_view s) {
    // Only one sign is removed, so "--5" fails on its second dash. "-.5" leaves an empty whole
    // part and the fraction "5", which passes, while "." has no digits on either side and fails.
    if (!s.empty() && s.front() == '-') s.remove_prefix(1);
    const auto dot = s.find('.');
    if (dot == std::string_view::npos) return all_digits(s);
    const auto whole = s.substr(0, dot);
    const auto fraction = s.substr(dot + 1);
    if (whole.empty()) return all_digits(fraction);
    return all_digits(whole) && (fraction.empty() || all_digits(fraction));
}

}  // namespace

IntWord integer_word(const NumArg& n, std::string_view param, std::int64_t fallback) {
    if (!n.value()) return {std::to_string(fallback), fallback};
    const core::Value& v = *n.value();
    if (v.is_int()) return {std::to_string(v.as_int()), v.as_int()};
    // A whole-number float (5.0, as some callers send counts) is that integer; 5.5 is no integer.
    if (v.is_float() && std::trunc(v.as_float()) == v.as_float() && std::fabs(v.as_float()) < 0x1p63) {
        // The test above keeps this cast defined: NaN fails the equality, and infinity or a
        // magnitude of 2^63 and more fails the bound.
        const auto value = static_cast<std::int64_t>(v.as_float());
        return {std::to_string(value), value};
    }
    if (v.is_str() && is_integer_text(v.as_str())) {
        const std::string& text = v.as_str();
        std::int64_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The caller's spelling is kept beside the parsed value: "007" gives the word "007" and
        // the value 7. Digits too large for 64 bits set ec and fall through to the refusal.
        if (ec == std::errc() && end == text.data() + text.size()) return {text, value};
    }
    refuse(param, "an integer", v);
}

std::string number_word(const NumArg& n, std::string_view param, std::optional<double> fallback) {
    if (!n.value()) {
        if (!fallback) throw core::ValueError(std::string(param) + " is required");
        return core::py::float_repr(*fallback);
    }
    const core::Value& v = *n.value();
    if (v.is_int()) return std::to_string(v.as_int());
    if (v.is_float() && std::isfinite(v.as_float())) return core::py::float_repr(v.as_float());
    // Passed on without conversion, so "0.950" keeps its last zero.
    if (v.is_str() && is_decimal_text(v.as_str())) return v.as_str();
    refuse(param, "a number", v);
}

bool truth(const Truth& t, std::string_view param, bool fallback) {
    if (!t.value()) return fallback;
    const core::Value& v = *t.value();
    if (v.is_bool() || v.is_int()) return v.truthy();
    refuse(param, "a truth value (a boolean or an integer)", v);
}

const std::string& file_name(const std::string& name, std::string_view param) {
    bool plain = core::files::is_base_name(name);
    // Read as unsigned, so bytes from 0x80 up, as in UTF-8 names, are not mistaken for control
    // characters.
    for (unsigned char c : name) {
        if (c == ' ' || c == '"' || c < 0x20 || c == 0x7f) plain = false;
    }
    if (!plain) refuse(param, "the plain name of a file in the user folder", name);
    // This is the caller's own string, so the reference lives only as long as the argument does.
    return name;
}

const std::string& file_name(const std::optional<std::string>& name, std::string_view param) {
    if (!name) throw core::ValueError(std::string(param) + " is required");
    return file_name(*name, param);
}

JobLine& JobLine::literal(std::string word) {
    add(word, word);
    return *this;
}

JobLine& JobLine::path(const std::string& userdir, const std::string& name, std::string_view param, bool quoted) {
    // The name is checked before add runs, so a refusal leaves the line unchanged.
    std::string word = userdir + "/" + file_name(name, param);
    add(word, quoted ? "\"" + word + "\"" : word);
    return *this;
}

JobLine& JobLine::quoted(std::string path) {
    // Built first, because the next line moves path away.
    const std::string shown = "\"" + path + "\"";
    add(std::move(path), shown);
    return *this;
}

void JobLine::add(std::string word, std::string_view shown) {
    // Looks at the words before the new one is stored, so the first gets no leading blank: "a"
    // then "b" gives "a b".
    if (!words_.empty()) text_ += ' ';
    text_ += shown;
    words_.push_back(std::move(word));
}

}  // namespace quvenor::jobs
