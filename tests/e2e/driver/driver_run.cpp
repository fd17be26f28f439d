/*
 * Builds throwaway working folders for end-to-end tests, runs the driver or other programs in
 * them, and reads back what they left. A Sandbox keeps three sibling folders under one temporary
 * root, used as the current folder, HOME and TMPDIR, so a test can tell a run's results from its
 * leftovers. Driver runs get their variables from environment(), whether they are waited for in
 * run() or left going by start(). The free functions produce input tables and reduce reports and
 * folders to plain strings that tests compare.
 */
#include "e2e/driver/driver_run.hpp"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <sstream>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "core/process.hpp"
#include "support/paths.hpp"

namespace quvenor::testing::driver_e2e {

namespace fs = std::filesystem;

const char* const T_CSV = "a,b,T\n1,2,no\n3,4,yes\n5,6,no\n7,8,yes\n";

// The label depends on a and c together, and the table is the same on every call. Row i = 5 has a
// = 185 % 100 = 85, b = 55 % 7 = 6 and c = 265 % 100 = 65; 85 + 65 is over 100, so it reads
// "85,6,no,65". A sum of exactly 100, as at i = 10 (70 + 30), gives "yes".
std::string f_csv() {
    std::string text = "a,b,T,c\n";
    for (int i = 0; i < 200; ++i) {
        const int a = (i * 37) % 100, b = (i * 11) % 7, c = (i * 53) % 100;
        text += std::to_string(a) + "," + std::to_string(b) + "," + (a + c > 100 ? "no" : "yes") + "," +
                std::to_string(c) + "\n";
    }
    return text;
}

// Cuts out the third field, header included: "85,6,no,65" keeps "85,6" before the second comma and
// ",65" from the third, giving "85,6,65". This relies on T staying third with a column after it in
// f_csv().
std::string f_csv_unlabelled() {
    std::string text;
    for (const std::string& row : lines_of(f_csv())) {
        const std::size_t first = row.find(','), second = row.find(',', first + 1);
        text += row.substr(0, second) + row.substr(row.find(',', second + 1)) + "\n";
    }
    return text;
}

namespace {

// The port of the shared quvenor-cloud that the test fixture started; empty without the fixture
// (the runs then log in on the default port).
std::string fixture_port() {
    // The static is filled on the first call and kept for the whole process, so a port file
    // written later is not noticed.
    static const std::string port = [] {
        std::error_code error;
        if (!fs::exists(QUVENOR_CLOUD_FIXTURE_PORT_FILE, error)) return std::string();
        std::string text = core::files::read_file(QUVENOR_CLOUD_FIXTURE_PORT_FILE);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }();
    return port;
}

// Directory iteration has no defined order, so the names are sorted to let tests compare whole
// lists. Subfolders appear by name, but their contents do not.
std::vector<std::string> sorted_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// The three folders are derived from root_, which therefore has to be declared before them in the
// class.
Sandbox::Sandbox() : cwd_(root_.path() / "cwd"), home_(root_.path() / "home"), tmp_(root_.path() / "tmp") {
    for (const auto& folder : {cwd_, home_, tmp_}) fs::create_directory(folder);
}

std::string Sandbox::write(const std::string& name, const std::string& content) const {
    const fs::path path = cwd_ / name;
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    return root_.write((fs::path("cwd") / name).string(), content);
}

std::string Sandbox::read(const std::string& name) const { return core::files::read_file((cwd_ / name).string()); }

// symlink_status does not follow links, so a dangling symbolic link still counts as existing.
bool Sandbox::exists(const std::string& name) const { return fs::exists(fs::symlink_status(cwd_ / name)); }

std::vector<std::string> Sandbox::files() const { return sorted_names(cwd_); }

// Goes down into subfolders, so a leftover folder x holding y is listed as both "x" and "x/y".
std::vector<std::string> Sandbox::tmpdir_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(tmp_)) {
        names.push_back(entry.path().lexically_relative(tmp_).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::map<std::string, std::string> Sandbox::environment(const RunOptions& options) const {
    const char* path = ::getenv("PATH");
    std::map<std::string, std::string> env{
        {"PATH", std::string("/usr/bin") + (path != nullptr ? std::string(":") + path : std::string())},
        {"HOME", home_.string()},
        {"TMPDIR", tmp_.string()},
        {"LANG", "C.UTF-8"},
        // The tests run side by side: boosted-tree builds whose OpenMP threads outnumber the cores
        // slow down tenfold, so each run keeps to one thread.
        {"OMP_NUM_THREADS", "1"},
    };
    if (!fixture_port().empty()) env["QUVENOR_CLOUD_PORT"] = fixture_port();
    // Applied last, so a test's own values replace any default above, the fixture's port included.
    for (const auto& [name, value] : options.env) env[name] = value;
    return env;
}

// Returns without waiting; the caller has to wait for the pid. Of the options, only testhost and
// env take effect here.
int Sandbox::start(const std::vector<std::string>& args, const std::string& output, const RunOptions& options) const {
    std::vector<std::string> argv{quvenor::testing::build_dir() +
                                  (options.testhost ? "/quvenor-testhost" : "/quvenor")};
    argv.insert(argv.end(), args.begin(), args.end());
    // The child starts in the sandbox's current folder.
    const fs::path previous = fs::current_path();
    // The current folder belongs to the whole process, so it is put back as soon as the child has
    // been started.
    fs::current_path(cwd_);
    const int pid = core::process::start(argv, {.env = environment(options), .output_file = output});
    fs::current_path(previous);
    return pid;
}

RunResult Sandbox::run(const std::vector<std::string>& args, const RunOptions& options) const {
    std::vector<std::string> argv = options.launcher;
    argv.push_back(quvenor::testing::build_dir() +
                   (options.testhost ? "/quvenor-testhost" : "/quvenor"));
    argv.insert(argv.end(), args.begin(), args.end());
    // prlimit goes in front of the launcher too, and the limit is inherited by whatever it
    // executes. A limit of 1000 gives "prlimit --fsize=1000 --", then the launcher, the driver and
    // its arguments.
    if (options.file_size_limit)
        argv.insert(argv.begin(), {"prlimit", "--fsize=" + std::to_string(*options.file_size_limit), "--"});
    core::process::Options run_options;
    run_options.cwd = cwd_.string();
    run_options.env = environment(options);
    run_options.stdin_text = options.stdin_text;
    run_options.timeout = std::chrono::minutes(5);
    const core::process::Result result = core::process::run(argv, run_options);
    // A run ended by a signal reports the negated signal number, so signal 9 becomes -9 and cannot
    // be mistaken for an exit status.
    return {result.signaled ? -result.signal : result.exit_status, result.out, result.err, cwd_, result.peak_rss_kb};
}

// Runs argv as given in the sandbox's current folder, without the variables that environment()
// sets for driver runs.
RunResult Sandbox::run_program(const std::vector<std::string>& argv) const {
    core::process::Options options;
    options.cwd = cwd_.string();
    options.timeout = std::chrono::minutes(3);
    const core::process::Result result = core::process::run(argv, options);
    return {result.signaled ? -result.signal : result.exit_status, result.out, result.err, cwd_};
}

RunResult Sandbox::python(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"/usr/bin/python3"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
}

core::Value Sandbox::report(const std::string& name) const { return core::json::parse(read(name)); }

// A final newline adds no empty last line, while blank lines inside the text are kept: "a\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::vector<std::string> run_temporaries(const Sandbox& box) {
    std::vector<std::string> names;
    for (const auto& name : box.files()) {
        if (name.rfind("clean", 0) == 0 || name.rfind("stub", 0) == 0 || name == "mergedfiles.csv") names.push_back(name);
    }
    return names;
}

// Names are resolved in the sandbox's current folder, and an absent file gives "missing" on its
// line instead of stopping the script.
std::string digests(const Sandbox& box, const std::vector<std::string>& names) {
    std::vector<std::string> args{"-c",
                                  "import hashlib, os, sys\n"
                                  "for name in sys.argv[1:]:\n"
                                  "    print(name, hashlib.sha256(open(name, 'rb').read()).hexdigest() "
                                  "if os.path.exists(name) else 'missing')\n"};
    args.insert(args.end(), names.begin(), names.end());
    const RunResult r = box.python(args);
    return r.status == 0 ? r.out : "python3 failed: " + r.err;
}

std::vector<std::string> criticals(const core::Value& report) {
    std::vector<std::string> lines;
    for (const core::Value& message : report["messages"].as_list()) {
        if (message["mtype"].as_str() == "CRITICAL") {
            // The level is joined to the text, so level 39 with "Error: Missing library." becomes
            // "39 Error: Missing library.", in the report's order.
            lines.push_back(core::py::str(message["level"]) + " " + message["blurb"].as_str());
        }
    }
    return lines;
}

}  // namespace quvenor::testing::driver_e2e
