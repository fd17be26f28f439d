// Failures that travel as exceptions, named by the Python kind the product reports.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace quvenor::core {

// Base of every product failure. `kind()` is the Python exception class name
// ("ValueError", "FileNotFoundError", ...) and `what()` is its message text.
class Error : public std::runtime_error {
public:
    Error(std::string kind, const std::string& message)
        : std::runtime_error(message), kind_(std::move(kind)) {}
    const std::string& kind() const noexcept { return kind_; }

private:
    std::string kind_;
};

#define QUVENOR_ERROR_KIND(Name, Base)                                        \
    class Name : public Base {                                                \
    public:                                                                   \
        explicit Name(const std::string& message) : Base(#Name, message) {}  \
                                                                              \
    protected:                                                                \
        Name(std::string kind, const std::string& message)                    \
            : Base(std::move(kind), message) {}                               \
    };

QUVENOR_ERROR_KIND(ValueError, Error)
QUVENOR_ERROR_KIND(TypeError, Error)
QUVENOR_ERROR_KIND(LookupError, Error)
QUVENOR_ERROR_KIND(KeyError, LookupError)
QUVENOR_ERROR_KIND(IndexError, LookupError)
QUVENOR_ERROR_KIND(ArithmeticError, Error)
QUVENOR_ERROR_KIND(ZeroDivisionError, ArithmeticError)
QUVENOR_ERROR_KIND(OverflowError, ArithmeticError)
QUVENOR_ERROR_KIND(RuntimeError, Error)
QUVENOR_ERROR_KIND(NotImplementedError, RuntimeError)
QUVENOR_ERROR_KIND(MemoryError, Error)
QUVENOR_ERROR_KIND(AssertionError, Error)
QUVENOR_ERROR_KIND(UnicodeDecodeError, ValueError)
QUVENOR_ERROR_KIND(StopIteration, Error)
// End of input where a line was expected (a prompt read past the end of standard input).
QUVENOR_ERROR_KIND(EOFError, Error)
QUVENOR_ERROR_KIND(NameError, Error)
QUVENOR_ERROR_KIND(SyntaxError, Error)
QUVENOR_ERROR_KIND(AttributeError, Error)
// A file that holds no stored object: not a state file, an unknown version, a malformed tag.
QUVENOR_ERROR_KIND(UnpicklingError, Error)

#undef QUVENOR_ERROR_KIND

// An operating-system failure with Python's text: "[Errno 2] No such file or directory: 'x.csv'".
class OSError : public Error {
public:
    explicit OSError(const std::string& message) : Error("OSError", message) {}
    OSError(int err, const std::string& filename);
    int error_number() const noexcept { return errno_; }

    // The subclass Python raises for this errno (FileNotFoundError for ENOENT, ...).
    [[noreturn]] static void raise(int err, const std::string& filename);
    [[noreturn]] static void raise(int err);

    OSError(std::string kind, int err, const std::string& message)
        : Error(std::move(kind), message), errno_(err) {}

private:
    int errno_ = 0;
};

#define QUVENOR_OS_ERROR_KIND(Name)                                            \
    class Name : public OSError {                                              \
    public:                                                                    \
        Name(int err, const std::string& message) : OSError(#Name, err, message) {} \
    };

QUVENOR_OS_ERROR_KIND(FileNotFoundError)
QUVENOR_OS_ERROR_KIND(PermissionError)
QUVENOR_OS_ERROR_KIND(IsADirectoryError)
QUVENOR_OS_ERROR_KIND(NotADirectoryError)
QUVENOR_OS_ERROR_KIND(FileExistsError)
QUVENOR_OS_ERROR_KIND(TimeoutError)

#undef QUVENOR_OS_ERROR_KIND

// Python's text of an OS error: "[Errno N] strerror" plus ": 'filename'" when a file is named.
std::string os_error_text(int err, const std::string* filename);

// Kind name and message of any caught exception; std::bad_alloc is a MemoryError.
struct ErrorInfo {
    std::string kind;
    std::string message;
};
ErrorInfo describe(const std::exception& e);

// Kind name and message of anything caught, by its exception_ptr: what describe(e) gives for a
// std::exception, "SystemExit" with the status in decimal for an ExitRequest, "KeyboardInterrupt"
// with no text for an Interrupted, and a RuntimeError for a throw of any other type. `failure`
// must not be null.
ErrorInfo describe(const std::exception_ptr& failure);

// The last line of Python's report of a failure: "Kind: message", or the kind alone when the
// message is empty.
std::string error_line(const ErrorInfo& info);

// A request to end the process with a status. Not a std::exception on purpose:
// an ordinary catch (const std::exception&) never swallows it.
struct ExitRequest {
    int status;
};

// Ctrl-C reached a point where work must unwind. Not a std::exception either.
struct Interrupted {};

}  // namespace quvenor::core
