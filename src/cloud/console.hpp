// The cloud client's side of the dialogue with the user: console text, and prompts answered on
// the terminal (secrets without echo) or by lines of a stream.
#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace quvenor::cloud {

class Console {
public:
    virtual ~Console() = default;
    // Writes `text` and flushes it.
    virtual void write(std::string_view text) = 0;
    // Shows `prompt` and returns the next line of input without its line end, blanks kept. The end
    // of input is an EOFError; Ctrl-C raises core::Interrupted.
    virtual std::string read_line(std::string_view prompt) = 0;
    // The same for a secret: on a terminal the typed characters are not echoed.
    virtual std::string read_secret(std::string_view prompt) = 0;
};

// The process's own console: standard output and standard input, secrets on /dev/tty with echo
// off (restored however the prompt ends); without a terminal a secret is a line of standard input.
std::shared_ptr<Console> terminal_console();

// A console over given streams: every prompt is written to `out` and answered by a line of `in`.
class StreamConsole : public Console {
public:
    StreamConsole(std::istream& in, std::ostream& out) : in_(in), out_(out) {}
    void write(std::string_view text) override;
    std::string read_line(std::string_view prompt) override;
    std::string read_secret(std::string_view prompt) override { return read_line(prompt); }

private:
    std::istream& in_;
    std::ostream& out_;
};

}  // namespace quvenor::cloud
