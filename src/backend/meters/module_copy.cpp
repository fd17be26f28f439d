/*
 * Calls a Python routine on a table of doubles in a child process and turns the outcome into C++
 * values or errors. The numbers travel as raw float64 through two temporary files, which leaves
 * the child's standard output free for whatever the module prints. newest_stub can supply the
 * source that copy_to_model_py puts in place as model.py, and module_predictions needs that copy
 * to be in the folder already, because the driver opens it by its relative name.
 */
#include "backend/meters/module_copy.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>

#include "backend/meters/python_child.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/pytext.hpp"

namespace quvenor::meters {

namespace {

// Loads model.py of the current folder as the module `model`, registered in sys.modules before its
// statements run so that the RF predictor's pool workers find its functions; the module's
// command-line block does not run, since it is not __main__.
constexpr const char* DRIVER = R"(import importlib.util
import sys

import numpy

rows_path, width, routine, predictions_path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
spec = importlib.util.spec_from_file_location("model", "model.py")
module = importlib.util.module_from_spec(spec)
sys.modules["model"] = module
spec.loader.exec_module(module)
rows = numpy.fromfile(rows_path, dtype=numpy.float64).reshape(-1, width)
predictions = numpy.asarray(getattr(module, routine)(rows), dtype=numpy.float64).reshape(-1)
sys.stdout.flush()
predictions.tofile(predictions_path)
)";

// A private temporary file, removed when the object ends.
class TempFile {
public:
    TempFile() {
        path_ = core::files::make_temp_file("quvenor-bias-");
    }
    // The path is unlinked on every way out of the owning scope, exceptions included; copying is
    // deleted because two owners would remove the same path.
    ~TempFile() { ::unlink(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) core::OSError::raise(errno == 0 ? ENOENT : errno, path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Loops because write may take only part of the data or be interrupted by a signal. On success the
// descriptor stays open for the caller to close; on failure it is closed here, so a caller must
// not close it again.
void write_all(int fd, const std::string& data, const std::string& path) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t put = ::write(fd, data.data() + done, data.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            // Saved before close, which may overwrite errno.
            const int err = errno;
            ::close(fd);
            core::OSError::raise(err, path);
        }
        done += static_cast<std::size_t>(put);
    }
}

// The failure a Python child reported in the last line of its traceback.
[[noreturn]] void raise_child_failure(const core::process::Result& result) {
    // Ends up as the last non-empty line of the child's error output, and stays empty if there was
    // none.
    std::string last;
    for (std::size_t start = 0; start < result.err.size();) {
        std::size_t end = result.err.find('\n', start);
        if (end == std::string::npos) end = result.err.size();
        if (end > start) last = result.err.substr(start, end - start);
        start = end + 1;
    }
    // Splits at the first colon and blank: "numpy.linalg.LinAlgError: Singular matrix" becomes
    // kind LinAlgError with the text "Singular matrix". A line without that separator is taken
    // whole as the kind, so a bare "KeyboardInterrupt" gives an error with empty text. A kind that
    // is empty or contains a blank is no exception name, and the signal or exit status is reported
    // instead.
    const std::size_t colon = last.find(": ");
    const std::string kind = last.substr(0, colon);
    const bool named = !kind.empty() && kind.find(' ') == std::string::npos;
    if (named && colon != std::string::npos) throw core::Error(kind.substr(kind.rfind('.') + 1), last.substr(colon + 2));
    if (named) throw core::Error(kind.substr(kind.rfind('.') + 1), "");
    if (result.signaled)
        throw core::RuntimeError("python3 ended by signal " + std::to_string(result.signal));
    throw core::RuntimeError("python3 ended with status " + std::to_string(result.exit_status));
}

}  // namespace

std::string newest_stub(const std::string& folder) {
    std::tuple<std::filesystem::file_time_type, std::string> best;
    // A flag rather than a comparison with the default tuple, since a default file time need not
    // be earlier than real ones.
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("stub") || !entry.is_regular_file()) continue;
        // Tuples compare the time first and the name only on equal times, so stub_b wins over
        // stub_a when both were written at the same instant.
        const auto candidate = std::make_tuple(entry.last_write_time(), name);
        if (!found || candidate > best) best = candidate;
        found = true;
    }
    if (!found) throw core::IndexError("list index out of range");
    return (std::filesystem::path(folder) / std::get<1>(best)).string();
}

void copy_to_model_py(const std::string& source, const std::string& folder) {
    // Read in full before the old entry is removed: an unreadable source leaves the existing
    // model.py untouched, and a source that is model.py itself still copies.
    const std::string content = read_file(source);
    const std::string target = (std::filesystem::path(folder) / "model.py").string();
    // A missing target is fine; any other failure stops here. The exclusive open below then fails
    // if an entry has appeared again in between.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) core::OSError::raise(errno, target);
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) core::OSError::raise(errno, target);
    write_all(fd, content, target);
    // Checked because some file systems report a failed write only on close.
    if (::close(fd) != 0) core::OSError::raise(errno, target);
}

ModulePredictions module_predictions(const std::string& folder, const std::string& routine,
                                     const std::vector<double>& rows, std::size_t width,
                                     core::commands::JobIO& io) {
    // Both files are declared before the child starts and live until the function returns, so they
    // outlast the child and are removed even when it fails.
    const TempFile rows_file;
    const TempFile predictions_file;
    {
        const int fd = ::open(rows_file.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) core::OSError::raise(errno, rows_file.path());
        write_all(fd, std::string(reinterpret_cast<const char*>(rows.data()), rows.size() * sizeof(double)),
                  rows_file.path());
        ::close(fd);
    }
    // The order of these arguments must match the driver's sys.argv[1] to sys.argv[4]; the path of
    // the predictions comes last.
    const core::process::Result result = run_python(
        {"-c", DRIVER, rows_file.path(), std::to_string(width), routine, predictions_file.path()}, folder, io);
    if (!result.ok()) raise_child_failure(result);
    const std::string bytes = read_file(predictions_file.path());
    ModulePredictions out;
    // Whole doubles only: 24 bytes give 3 predictions, and a trailing partial value would be
    // dropped. The count is not compared with the number of rows here.
    out.predictions.resize(bytes.size() / sizeof(double));
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(out.predictions.size() * sizeof(double)),
              reinterpret_cast<char*>(out.predictions.data()));
    out.printed = result.out;
    return out;
}

}  // namespace quvenor::meters
