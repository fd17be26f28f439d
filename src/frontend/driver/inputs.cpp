// Input retrieval: every input word made a local file of the current folder (addresses
// downloaded, .gz files unpacked), several inputs merged into mergedfiles.csv.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "backend/cleaning/concatcsv.hpp"
#include "core/errors.hpp"
#include "core/exit_status.hpp"
#include "core/files.hpp"
#include "core/value.hpp"
#include "frontend/args.hpp"
#include "frontend/ask.hpp"
#include "frontend/driver/download.hpp"
#include "frontend/driver/gunzip.hpp"
#include "frontend/driver/steps.hpp"
#include "frontend/driver/stop.hpp"
#include "frontend/spinner.hpp"
#include "runreport/messages.hpp"
#include "runreport/session.hpp"

namespace quvenor::frontend::driver {
namespace {

constexpr const char* MERGEDFILES = "mergedfiles.csv";
constexpr const char* USER_ABORT = "User abort (overwriting output file).";

// A file or folder at `path` (symbolic links followed).
bool exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// The local file `word` taken as an input, before any step opens it: a missing path or a folder
// (no table to read) is not found; a file the user may not read fails with that cause.
std::string local_input(const std::string& word) {
    struct stat st{};
    const bool found = ::stat(word.c_str(), &st) == 0 ? !S_ISDIR(st.st_mode) : errno == EACCES;
    if (!found) throw core::OSError("File not found: " + word);
    if (::access(word.c_str(), R_OK) != 0) {
        throw core::OSError(word + " cannot be read: " + std::strerror(errno) + ".");
    }
    return word;
}

// Asks before `path` is replaced; true when the answer is yes.
bool may_overwrite(const DriverRun& run, const std::string& path, const std::string& prompt) {
    if (!exists(path)) return true;
    const std::string answer = ask(prompt, run.ARGS.yes, run.ARGS.quiet);
    return answer == "y" || answer == "Y" || answer == "yes";
}

bool spinner_silent(const DriverRun& run) { return run.ARGS.verbosity < 2; }

std::string fetch_address(const DriverRun& run, const std::string& url) {
    const std::string fname = download_name(url);
    if (!may_overwrite(run, fname, "Download from " + url + " overwrites existing file " + fname + ". OK? [y/N]")) {
        throw core::OSError(USER_ABORT);
    }
    Spinner spinner("Downloading " + fname + "...", spinner_silent(run));
    download(url, fname);
    return fname;
}

// Unpacks the .gz file `entry` into the current folder; answers the unpacked file's name.
std::string unpack(const DriverRun& run, const std::string& entry) {
    const std::string unpacked = core::files::basename(std::string_view(entry).substr(0, entry.size() - 3));
    if (!may_overwrite(run, unpacked, "Unpacking " + entry + " overwrites existing file " + unpacked + ". OK? [y/N]")) {
        throw core::OSError(USER_ABORT);
    }
    Spinner spinner("Unpacking " + entry + "...", spinner_silent(run));
    gunzip_file(entry, unpacked);
    return unpacked;
}

void fetch_all(DriverRun& run) {
    core::List words;
    for (const std::string& word : run.ARGS.input) words.emplace_back(word);
    runreport::session("input_files", core::Value(std::move(words)));
    // An address is downloaded and a readable file taken as it is; any other word fails the step.
    for (const std::string& word : run.ARGS.input) {
        if (is_address(word)) {
            run.inputfiles.push_back(fetch_address(run, word));
        } else {
            run.inputfiles.push_back(local_input(word));
        }
    }
    // Each .gz file is unpacked into the current folder and takes its place in the list.
    for (std::size_t i = 0; i < run.inputfiles.size(); ++i) {
        const std::string entry = run.inputfiles[i];
        if (!entry.ends_with(".gz")) continue;
        const std::string unpacked = unpack(run, entry);
        *std::find(run.inputfiles.begin(), run.inputfiles.end(), entry) = unpacked;
    }
}

}  // namespace

void retrieve_inputs(DriverRun& run) {
    try {
        fetch_all(run);
    } catch (const std::exception& e) {
        stop(core::exit_status::INPUT_UNAVAILABLE, "Error: " + core::describe(e).message);
    }
    // A single input is the input file; several are merged into mergedfiles.csv.
    if (run.inputfiles.size() == 1) {
        run.inputfile = run.inputfiles.front();
        runreport::report("Input: " + run.inputfile, 2);
        return;
    }
    std::string names;
    for (const std::string& name : run.inputfiles) names += (names.empty() ? "" : " ") + name;
    runreport::report("Multiple input files: " + names, 2);
    run.inputfile = MERGEDFILES;
    if (!may_overwrite(run, MERGEDFILES, "Running quvenor will overwrite existing mergedfiles.csv. OK? [y/N]")) {
        stop(core::exit_status::INPUT_UNAVAILABLE, std::string("Error: ") + USER_ABORT);
    }
    cleaning::concatcsv(MERGEDFILES, run.inputfiles, run.ARGS.headerless);
    run.wrote_mergedfiles = true;
}

}  // namespace quvenor::frontend::driver
