// Input retrieval: every input word made a local file of the current folder (addresses
// downloaded, .gz files unpacked), several inputs merged into mergedfiles.csv.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "backend/cleaning/concatcsv.hpp"
#include "core/csv.hpp"
#include "core/errors.hpp"
#include "core/exit_status.hpp"
#include "core/files.hpp"
#include "core/value.hpp"
#include "frontend/args_report.hpp"
#include "frontend/args_table.hpp"
#include "frontend/ask.hpp"
#include "frontend/driver/download.hpp"
#include "frontend/driver/gunzip.hpp"
#include "frontend/driver/steps.hpp"
#include "frontend/driver/stop.hpp"
#include "frontend/driver/undecodable.hpp"
#include "frontend/spinner.hpp"
#include "runreport/messages.hpp"
#include "runreport/session.hpp"

QUVENOR_EXIT_STATUSES(INPUT_UNAVAILABLE, UNUSABLE_VALUES)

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
// (no table to read) is not found; a file the user may not read fails with that cause. A pipe or a
// FIFO (/dev/stdin of `zcat t.csv.gz | quvenor /dev/stdin`, `<(...)`) gives its text once, while
// the header, the cleaning and the merge each read the input from its start: it is refused with
// that cause, before anything takes the text from it.
std::string local_input(const std::string& word) {
    struct stat st{};
    const bool found = ::stat(word.c_str(), &st) == 0 ? !S_ISDIR(st.st_mode) : errno == EACCES;
    if (!found) throw core::OSError("File not found: " + word);
    if (::access(word.c_str(), R_OK) != 0) {
        throw core::OSError(word + " cannot be read: " + std::strerror(errno) + ".");
    }
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        throw core::OSError(word + " is a pipe, not a file, and quvenor reads its input more than once: save the "
                                   "table in a file and pass that file (quvenor unpacks a .gz file itself).");
    }
    return word;
}

// Asks before `path` is replaced; true when the answer is yes.
bool may_overwrite(const DriverRun& run, const std::string& path, const std::string& prompt) {
    if (!exists(path)) return true;
    const std::string answer = ask(prompt, run.group<options::ReportOptions>().yes,
                                   run.group<options::ReportOptions>().quiet);
    return answer == "y" || answer == "Y" || answer == "yes";
}

bool spinner_silent(const DriverRun& run) {
    return run.group<options::ReportOptions>().verbosity < 2;
}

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
    for (const std::string& word : run.group<options::TableOptions>().input)
        words.emplace_back(word);
    runreport::session("input_files", core::Value(std::move(words)));
    // An address is downloaded and a readable file taken as it is; any other word fails the step.
    for (const std::string& word : run.group<options::TableOptions>().input) {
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

// Ends the run with the message of the first input that is not UTF-8 text, read again as the merge
// read it, its line its own; returns when none is.
void stop_at_undecodable_input(const DriverRun& run) {
    for (const std::string& input : run.inputfiles) {
        try {
            core::csv::TextInput text = core::csv::TextInput::open(input);
            std::string chunk;
            while (text.read(chunk)) chunk.clear();
        } catch (const core::csv::DecodeError& failure) {
            stop(core::exit_status::UNUSABLE_VALUES, failure_message(failure, core::describe(failure), input),
                 std::current_exception());
        } catch (const core::OSError&) {
        }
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
    // Each input is told as a single one is: a file that is no CSV text, and bytes that are not
    // UTF-8, in the input that holds them.
    for (const std::string& input : run.inputfiles) {
        if (const auto refused = not_a_table(input)) stop(core::exit_status::UNUSABLE_VALUES, *refused);
    }
    try {
        run.merged_lines = cleaning::concatcsv(MERGEDFILES, run.inputfiles,
                                               run.group<options::TableOptions>().headerless);
    } catch (const core::csv::DecodeError&) {
        stop_at_undecodable_input(run);
        throw;
    }
    run.wrote_mergedfiles = true;
}

std::string name_merged_lines(const DriverRun& run, std::string text) {
    if (run.merged_lines.runs.empty()) return text;
    constexpr std::string_view kLine = "line ";
    for (std::size_t at = text.find(kLine); at != std::string::npos; at = text.find(kLine, at)) {
        const std::size_t digits = at + kLine.size();
        std::size_t end = digits;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        if (end == digits || std::string_view(text).substr(end).starts_with(" of ")) {
            at = end;
            continue;
        }
        const auto [file, line] = run.merged_lines.source(std::stoull(text.substr(digits, end - digits)));
        const std::string place = std::to_string(line) + " of " + run.inputfiles[file];
        text.replace(digits, end - digits, place);
        at = digits + place.size();
    }
    return text;
}

}  // namespace quvenor::frontend::driver
