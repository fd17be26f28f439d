// A job's command line, built word by word from checked parts: literal words, path words of files
// in a user's folder and number words. It yields the argument vector that the job runner hands to
// the command and the joined text that job logs show, where path words stand in double quotes.
//
// Everything that arrives from a caller is checked before it becomes a word, and a refusal is a
// ValueError naming the parameter: file names must be plain base names without blanks, double
// quotes or control characters, integers an int, a whole-number float or "-?[0-9]+" text,
// numbers an int, a finite float or a decimal text, truth values a bool or an int.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.hpp"

namespace quvenor::jobs {

// A numeric parameter as the caller sent it: an int, a float or the decimal text of a number (the
// front end sends `rigor` as text). Default-constructed: the caller left it out, and the operation
// uses its default.
class NumArg {
public:
    NumArg() = default;
    NumArg(std::int64_t v) : value_(v) {}
    NumArg(int v) : value_(v) {}
    NumArg(double v) : value_(v) {}
    NumArg(std::string text) : value_(std::move(text)) {}
    NumArg(const char* text) : value_(text) {}
    NumArg(bool) = delete;
    // Whatever a remote caller sent; anything but an int, a float or a text is refused when used.
    static NumArg arrived(core::Value v) {
        NumArg n;
        n.value_ = std::move(v);
        return n;
    }

    const std::optional<core::Value>& value() const noexcept { return value_; }

private:
    std::optional<core::Value> value_;
};

// A truth value as the caller sent it: a bool or an int. Default-constructed: left out.
class Truth {
public:
    Truth() = default;
    Truth(bool b) : value_(b) {}
    static Truth arrived(core::Value v) {
        Truth t;
        t.value_ = std::move(v);
        return t;
    }

    const std::optional<core::Value>& value() const noexcept { return value_; }

private:
    std::optional<core::Value> value_;
};

// A checked integer: its word as it is written into the line and its value.
struct IntWord {
    std::string text;
    std::int64_t value;
};

// `n` (or `fallback` when it was left out) as an integer word: an int or a whole-number float
// (5.0, -0.0) gives its digits, a "-?[0-9]+" text stays as it is.
IntWord integer_word(const NumArg& n, std::string_view param, std::int64_t fallback);
// `n` (or `fallback`) as a number word: an int as its digits, a finite float in Python's float
// repr ("1.0", "0.95", "1e-05"), a decimal text ("0.95", "-3", ".5") as it is. Left out without a
// fallback, the parameter is missing: a ValueError.
std::string number_word(const NumArg& n, std::string_view param, std::optional<double> fallback);
// `t` (or `fallback`) as a bool.
bool truth(const Truth& t, std::string_view param, bool fallback);
// `name` when it is a plain file name a job may be given; otherwise a ValueError naming `param`.
const std::string& file_name(const std::string& name, std::string_view param);
// The file name of an optional parameter; left out, it is a ValueError naming `param`.
const std::string& file_name(const std::optional<std::string>& name, std::string_view param);

class JobLine {
public:
    JobLine& literal(std::string word);
    // The file `name` in `userdir` (`<userdir>/<name>`), written in double quotes in the text
    // unless `quoted` is false. The name is checked by file_name.
    JobLine& path(const std::string& userdir, const std::string& name, std::string_view param, bool quoted = true);
    // A path that a compute command formed itself for a nested job (a file of its own naming in a
    // folder it was given): one word, written in double quotes in the text.
    JobLine& quoted(std::string path);

    const std::vector<std::string>& words() const noexcept { return words_; }
    const std::string& text() const noexcept { return text_; }

private:
    void add(std::string word, std::string_view shown);

    std::vector<std::string> words_;
    std::string text_;
};

}  // namespace quvenor::jobs
