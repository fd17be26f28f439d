/*
 * Turns errno values into typed exceptions with Python's text, and caught exceptions back into a
 * kind and a message. Raising ends in raise_with(), which picks the class; reporting starts at
 * describe(), whose exception_ptr form rethrows to learn the type and hands a std::exception to
 * the other form. error_line() then joins the two parts.
 */
#include "core/errors.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>

#include "core/pytext.hpp"

namespace quvenor::core {

std::string os_error_text(int err, const std::string* filename) {
    std::string text = "[Errno " + std::to_string(err) + "] " + std::strerror(err);
    if (filename != nullptr) text += ": " + py::repr_str(*filename);
    return text;
}

// The kind is "OSError" whatever `err` is; a subclass comes only from raise().
OSError::OSError(int err, const std::string& filename)
    : Error("OSError", os_error_text(err, &filename)), errno_(err) {}

namespace {
// `text` must be complete already, since the number only selects the class and is stored beside
// it. EACCES and EPERM share a class, so error_number() is what still tells them apart.
[[noreturn]] void raise_with(int err, const std::string& text) {
    switch (err) {
        case ENOENT: throw FileNotFoundError(err, text);
        case EACCES:
        case EPERM: throw PermissionError(err, text);
        case EISDIR: throw IsADirectoryError(err, text);
        case ENOTDIR: throw NotADirectoryError(err, text);
        case EEXIST: throw FileExistsError(err, text);
        case ETIMEDOUT: throw TimeoutError(err, text);
        default: throw OSError("OSError", err, text);
    }
}
}  // namespace

void OSError::raise(int err, const std::string& filename) {
    raise_with(err, os_error_text(err, &filename));
}

void OSError::raise(int err) { raise_with(err, os_error_text(err, nullptr)); }

namespace {

// The bytes of address space the process may use (ulimit -v, prlimit --as); none when unlimited.
std::optional<rlim_t> address_space_limit() {
    rlimit limit{};
    // A failed query counts as no limit, so describe() then reports the plain RuntimeError.
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return limit.rlim_cur;
}

}  // namespace

ErrorInfo describe(const std::exception& e) {
    // Asked first because an Error is also a std::runtime_error: without this test it would reach
    // the last return and lose its own kind.
    if (auto* err = dynamic_cast<const Error*>(&e)) return {err->kind(), err->what()};
    // The library's own text, such as "std::bad_alloc", is left out, so error_line() gives just
    // "MemoryError".
    if (dynamic_cast<const std::bad_alloc*>(&e)) return {"MemoryError", ""};
    // A thread or a mapping refused for want of room (EAGAIN, ENOMEM) where the address space is
    // bounded: the bound is the cause, not the resource the call names.
    if (auto* sys = dynamic_cast<const std::system_error*>(&e);
        sys != nullptr && (sys->code() == std::errc::resource_unavailable_try_again ||
                           sys->code() == std::errc::not_enough_memory)) {
        if (const auto limit = address_space_limit()) {
            return {"MemoryError", std::string(e.what()) + ": this process may use " + std::to_string(*limit) +
                                       " bytes of address space (ulimit -v), too few for its work; raise or "
                                       "remove that limit"};
        }
    }
    return {"RuntimeError", e.what()};
}

ErrorInfo describe(const std::exception_ptr& failure) {
    try {
        // An exception_ptr does not show what it holds, so it is thrown again and the handlers
        // sort it by type.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return describe(e);
    } catch (const ExitRequest& request) {
        return {"SystemExit", std::to_string(request.status)};
    } catch (const Interrupted&) {
        return {"KeyboardInterrupt", ""};
    } catch (...) {
        return {"RuntimeError", "exception of unknown type"};
    }
}

std::string error_line(const ErrorInfo& info) {
    // {"ValueError", "bad"} gives "ValueError: bad", and {"KeyboardInterrupt", ""} gives
    // "KeyboardInterrupt".
    return info.message.empty() ? info.kind : info.kind + ": " + info.message;
}

}  // namespace quvenor::core
