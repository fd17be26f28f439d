// Runs of the real quvenor (or of quvenor-testhost) for end-to-end tests: each in a fresh current
// folder, HOME and TMPDIR of its own, with /usr/bin first on PATH, against the shared
// quvenor-cloud of the test fixture (its port in QUVENOR_CLOUD_PORT).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/value.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::testing::driver_e2e {

// Small tables of the driver's tests: `a,b,T` with four rows, and 200 rows of `a,b,T,c` whose
// labels (`yes` first, then `no`) depend on a and c.
extern const char* const T_CSV;
std::string f_csv();
// f.csv without its target column, as a user's table to predict.
std::string f_csv_unlabelled();

// What one run gave.
struct RunResult {
    int status = -1;  // the exit status (0..255), or -signal when a signal ended it
    std::string out;
    std::string err;
    std::filesystem::path cwd;  // the run's current folder
    long peak_rss_kb = 0;       // the run's peak resident size
};

struct RunOptions {
    std::map<std::string, std::string> env;  // added to (or replacing) the run's environment
    std::optional<std::string> stdin_text;   // nullopt: standard input closed
    bool testhost = false;                   // run quvenor-testhost in place of quvenor
    std::optional<unsigned long long> file_size_limit;  // bytes, as `ulimit -f` sets it
    std::vector<std::string> launcher;       // words that start the program, e.g. {"unshare", ...}
};

// One sandbox: the folders cwd/, home/ and tmp/ inside a temporary folder, removed afterwards.
// Several runs in one sandbox share its folders.
class Sandbox {
public:
    Sandbox();

    const std::filesystem::path& cwd() const { return cwd_; }
    const std::filesystem::path& home() const { return home_; }
    const std::filesystem::path& tmpdir() const { return tmp_; }

    // Files of the current folder.
    std::string write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    // The names in the current folder, sorted.
    std::vector<std::string> files() const;

    // Runs quvenor (or the test host) with `args` after the program name; at most five minutes.
    RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) const;
    // Starts quvenor (or the test host) with `args` and the environment of run() in the
    // background, its standard output and error going to the file `output`, and returns its
    // process id; the caller waits for it (waitpid).
    int start(const std::vector<std::string>& args, const std::string& output, const RunOptions& options = {}) const;
    // Runs another program (`argv[0]` a path) in the current folder, standard input closed and
    // the test's own environment; at most three minutes.
    RunResult run_program(const std::vector<std::string>& argv) const;
    // The same for /usr/bin/python3 with `args` (a generated program and its options).
    RunResult python(const std::vector<std::string>& args) const;

    // The JSON run report written to `name` in the current folder.
    core::Value report(const std::string& name = "r.json") const;
    // Everything left below the run's TMPDIR, as paths relative to it, sorted (empty after a tidy
    // run).
    std::vector<std::string> tmpdir_entries() const;

private:
    std::map<std::string, std::string> environment(const RunOptions& options) const;

    TempDir root_;
    std::filesystem::path cwd_, home_, tmp_;
};

// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

// `args` followed by `more`.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more);

// The run's own temporaries left in the sandbox's current folder (clean*, stub*, mergedfiles.csv).
std::vector<std::string> run_temporaries(const Sandbox& box);

// "name sha256" lines of the files `names` of the sandbox's current folder, as python3's hashlib
// gives them ("name missing" for one that is not there).
std::string digests(const Sandbox& box, const std::vector<std::string>& names);

// The critical messages of a run report as "level text" lines, in order.
std::vector<std::string> criticals(const core::Value& report);

}  // namespace quvenor::testing::driver_e2e
