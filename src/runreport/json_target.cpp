/*
 * Decides where the run's JSON goes and proves early that a file named for it can be written.
 * set_json_out() stores the name in the shared state, then either accepts it or stops the run with
 * a critical message and an exit status. The refusals that protect existing files come before the
 * write test, because that test empties the file. Afterwards json_output() gives the name as
 * stored, and json_file() gives it only when it names a file.
 */
#include "runreport/json_target.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "core/errors.hpp"
#include "core/exit_status.hpp"
#include "core/kept_files.hpp"
#include "reporting/reporting.hpp"
#include "runreport/debug_log.hpp"
#include "runreport/messages.hpp"
#include "runreport/state.hpp"

QUVENOR_EXIT_STATUSES(JSON_EXISTS, JSON_IS_FOLDER, JSON_NOT_PERMITTED, JSON_UNWRITABLE,
                      JSON_WITHOUT_NAME)

namespace quvenor::runreport {
namespace {

// Replaces `{0}` in `pattern` with `target`.
std::string with_target(std::string_view pattern, const std::string& target) {
    std::string text(pattern);
    // The pattern must contain {0}: without it find() returns npos and replace() throws. Only the
    // first one is replaced.
    return text.replace(text.find("{0}"), 3, target);
}

// Creates or empties the file and writes "pending\n" to it; the errno of a failure, 0 on success.
int write_test(const std::string& path) {
    // O_TRUNC discards the old content at once, so a file to be kept must be refused before this
    // call.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    static constexpr std::string_view pending = "pending\n";
    ssize_t n;
    do {
        n = ::write(fd, pending.data(), pending.size());
    } while (n < 0 && errno == EINTR);
    // A short write sets no errno, so it is reported as EIO.
    int err = n < 0 ? errno : n != static_cast<ssize_t>(pending.size()) ? EIO : 0;
    // An error from close() counts only when the write succeeded, so the first cause is the one
    // returned.
    if (::close(fd) != 0 && err == 0) err = errno;
    return err;
}

// Never returns, which is why the branches of set_json_out() that call it need no return of their
// own.
[[noreturn]] void stop(std::int64_t status, std::string_view msg, const Attached& exc = {}) {
    critical(status, msg, exc);
    throw core::ExitRequest{static_cast<int>(status)};
}

}  // namespace

// Ignores the case of ASCII letters, so "StdOut" is standard output too. Null means that the
// target is not a stream; the caller does not own the result.
std::ostream* detail::target_stream(const std::string& target) {
    std::string name = target;
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (name == "stdout") return &std::cout;
    if (name == "stderr") return &std::cerr;
    return nullptr;
}

void set_json_out(const std::optional<std::string>& json_filename, bool overwrite_ok, const std::vector<KeptFile>& kept) {
    std::optional<std::string>& target = detail::state().json_output;
    target = json_filename;
    logger().info("json filename is " + target.value_or("None"));
    if (!target) {
        report("json output disabled");
        return;
    }
    // A copy, because target.reset() below destroys the stored string while the messages still
    // need the name.
    const std::string path = *target;
    if (path.empty()) stop(core::exit_status::JSON_WITHOUT_NAME, "json parameter missing required filename. Exiting.");
    if (detail::target_stream(path) != nullptr) {
        report("json to be directed to " + path);
        return;
    }
    struct stat st {};
    // Only an existing regular file needs overwrite_ok. A folder passes this test and is left to
    // fail in the write test.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !overwrite_ok) {
        // Cleared before stopping, so that json_file() names no file while the ExitRequest travels
        // up.
        target.reset();
        stop(core::exit_status::JSON_EXISTS,
             with_target("json file {0} exists and cannot be overwritten. Specify -y to overwrite file.", path));
    }
    // The report would replace a table the run reads or a program it writes.
    if (const KeptFile* file = core::files::kept_file_at(path, kept)) {
        // Refused even with overwrite_ok.
        target.reset();
        stop(core::exit_status::JSON_UNWRITABLE, core::files::cannot_be_written("json file", path, *file));
    }
    // On success the file is left holding "pending" and a line feed.
    int err = write_test(path);
    if (err == 0) {
        logger().info("write to json_output works");
        return;
    }
    // A failed write test stops the run: no permission, then a folder, then any other failure.
    std::exception_ptr failure;
    // Thrown and caught on the spot to turn the errno into an exception object that the critical
    // message can carry.
    try {
        core::OSError::raise(err, path);
    } catch (const core::OSError&) {
        failure = std::current_exception();
    }
    target.reset();
    if (err == EACCES || err == EPERM)
        stop(core::exit_status::JSON_NOT_PERMITTED,
             with_target("json file <{0}> cannot be written, no permission.", path), failure);
    if (err == EISDIR)
        stop(core::exit_status::JSON_IS_FOLDER, with_target("json file cannot be written, {0} is directory.", path),
             failure);
    stop(core::exit_status::JSON_UNWRITABLE, with_target("json file <{0}> cannot be written.", path), failure);
}

const std::optional<std::string>& json_output() { return detail::state().json_output; }

std::optional<std::string> json_file() {
    const std::optional<std::string>& target = json_output();
    // An empty name can still be stored here, since set_json_out() stops on it without clearing
    // it.
    if (!target || target->empty() || detail::target_stream(*target) != nullptr) return std::nullopt;
    return target;
}

void set_how_verbose(int verbose_level) { reporting::Reporting::set_verbosity_level(verbose_level); }

}  // namespace quvenor::runreport
