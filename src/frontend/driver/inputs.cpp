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
#include <vector>

#include "backend/cleaning/concatcsv.hpp"
#include "core/csv.hpp"
#include "core/errors.hpp"
#include "core/exit_status.hpp"
#include "core/files.hpp"
#include "core/kept_files.hpp"
#include "core/value.hpp"
#include "frontend/args_build.hpp"
#include "frontend/args_report.hpp"
#include "frontend/args_table.hpp"
#include "frontend/ask.hpp"
#include "frontend/driver/download.hpp"
#include "frontend/driver/gunzip.hpp"
#include "frontend/driver/kept_files.hpp"
#include "frontend/driver/steps.hpp"
#include "frontend/driver/stop.hpp"
#include "frontend/driver/undecodable.hpp"
#include "frontend/spinner.hpp"
#include "runreport/json_target.hpp"
#include "runreport/messages.hpp"
#include "runreport/session.hpp"

QUVENOR_EXIT_STATUSES(HEADERS_DIFFER, INPUT_UNAVAILABLE, INPUT_WOULD_BE_REPLACED, UNUSABLE_VALUES)

namespace quvenor::frontend::driver {
namespace {

constexpr const char* MERGEDFILES = "mergedfiles.csv";
constexpr const char* CLEAN_STATE = "clean.state";
constexpr const char* JSON_FILE = "the json file";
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

// The name the .gz file `entry` is unpacked under, in the current folder.
std::string unpacked_name(const std::string& entry) {
    return core::files::basename(std::string_view(entry).substr(0, entry.size() - 3));
}

// Ends the run, before anything is written, where a file that the run writes next would replace
// one it must keep: a download or an unpacked file in place of an input, an output, the JSON report
// or the file another word was fetched into (a word given twice may fetch its file twice), and the
// run's own files (its cleaned table, stub, merged table, clean-only state) in place of an input. `names` holds the local name of each
// input word.
void refuse_replacing_kept(const DriverRun& run, const std::vector<std::string>& names) {
    const std::vector<std::string>& words = run.group<options::TableOptions>().input;
    std::vector<core::files::KeptFile> kept = input_files(run);
    for (core::files::KeptFile& output : output_files(run)) kept.push_back(std::move(output));
    if (const auto json = runreport::json_file()) kept.push_back({*json, JSON_FILE});
    struct Fetched {
        core::files::KeptFile file;
        std::string word;
    };
    std::vector<Fetched> fetched;
    const auto refuse_clash = [&](const std::string& what, const std::string& name,
                                  const std::vector<core::files::KeptFile>& with, const std::string& advice) {
        if (const core::files::KeptFile* clash = core::files::kept_file_at(name, with)) {
            const std::string& to_do = clash->role == OUTPUT_FILE ? " Give -o another name."
                                       : clash->role == JSON_FILE ? " Give -json another name."
                                                                  : advice;
            stop(core::exit_status::INPUT_WOULD_BE_REPLACED,
                 "Error: " + core::files::cannot_be_written(what, name, *clash) + to_do);
        }
    };
    const auto fetch = [&](const std::string& what, const std::string& name, const std::string& word,
                           const std::string& role) {
        std::vector<core::files::KeptFile> others = kept;
        for (const Fetched& earlier : fetched) {
            if (earlier.word != word) others.push_back(earlier.file);
        }
        refuse_clash(what, name, others, " Rename the input, or fetch the file by hand under another name.");
        fetched.push_back({{name, role}, word});
    };
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (is_address(words[i]))
            fetch("download from " + words[i], names[i], words[i], "the file downloaded from " + words[i] + " into");
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!names[i].ends_with(".gz")) continue;
        fetch("file unpacked from " + names[i], unpacked_name(names[i]), words[i],
              "the file unpacked from " + names[i] + " into");
    }
    // The run's own files in the current folder are never one of its inputs.
    std::vector<core::files::KeptFile> inputs = input_files(run);
    for (const Fetched& file : fetched) inputs.push_back(file.file);
    refuse_clash("cleaned table", run.files.cleanfile, inputs, " Rename that input.");
    refuse_clash("validation stub", run.files.stubfile, inputs, " Rename that input.");
    if (words.size() > 1) refuse_clash("merged table", MERGEDFILES, inputs, " Rename that input.");
    if (run.group<options::BuildOptions>().cleanonly)
        refuse_clash("clean-only state", CLEAN_STATE, inputs, " Rename that input.");
}

// Downloads `url` into `fname`, asking first when a file of that name exists.
void fetch_address(const DriverRun& run, const std::string& url, const std::string& fname) {
    if (!may_overwrite(run, fname, "Download from " + url + " overwrites existing file " + fname + ". OK? [y/N]")) {
        throw core::OSError(USER_ABORT);
    }
    Spinner spinner("Downloading " + fname + "...", spinner_silent(run));
    download(url, fname);
}

// Unpacks the .gz file `entry` into the current folder; answers the unpacked file's name.
std::string unpack(const DriverRun& run, const std::string& entry) {
    const std::string unpacked = unpacked_name(entry);
    if (!may_overwrite(run, unpacked, "Unpacking " + entry + " overwrites existing file " + unpacked + ". OK? [y/N]")) {
        throw core::OSError(USER_ABORT);
    }
    Spinner spinner("Unpacking " + entry + "...", spinner_silent(run));
    gunzip_file(entry, unpacked);
    return unpacked;
}

void fetch_all(DriverRun& run) {
    const std::vector<std::string>& words = run.group<options::TableOptions>().input;
    core::List recorded;
    for (const std::string& word : words) recorded.emplace_back(word);
    runreport::session("input_files", core::Value(std::move(recorded)));
    // Every word's local name first, before anything is written: an address's from its reply, a
    // readable file as it is; any other word fails the step.
    std::vector<std::string> names;
    for (const std::string& word : words) names.push_back(is_address(word) ? download_name(word) : local_input(word));
    refuse_replacing_kept(run, names);
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (is_address(words[i])) fetch_address(run, words[i], names[i]);
    }
    run.inputfiles = names;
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
    } catch (const cleaning::HeaderMismatch& failure) {
        stop(core::exit_status::HEADERS_DIFFER, std::string("Error: ") + failure.what());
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

std::string input_failure_message(const DriverRun& run, const std::exception& failure, const core::ErrorInfo& info) {
    const auto* quoted = dynamic_cast<const core::csv::Error*>(&failure);
    if (run.merged_lines.runs.empty() || quoted == nullptr || quoted->quote_line() == 0)
        return name_merged_lines(run, failure_message(failure, info, run.inputfile));
    // The quote's line, in the reader's text too, as the line of the input that holds it.
    const auto [file, line] = run.merged_lines.source(quoted->quote_line());
    std::string text = info.message;
    const std::string merged_line = "line " + std::to_string(quoted->quote_line());
    if (const std::size_t at = text.find(merged_line); at != std::string::npos)
        text.replace(at, merged_line.size(), "line " + std::to_string(line));
    const core::csv::Error in_input(text, line);
    return failure_message(in_input, {info.kind, text}, run.inputfiles[file]);
}

}  // namespace quvenor::frontend::driver
