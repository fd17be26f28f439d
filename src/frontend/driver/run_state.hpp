// What one run of the compiler carries from step to step, and what the machine offers it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend/cleaning/concatcsv.hpp"
#include "core/value.hpp"
#include "frontend/boot.hpp"
#include "frontend/run_files.hpp"
#include "reporting/model_kinds.hpp"

namespace quvenor::frontend::options {
struct Args;  // frontend/args.hpp
}

namespace quvenor::frontend::driver {

// The machine's answers the run depends on. `real()` asks the machine; the test host sets them
// from its environment.
struct Platform {
    std::function<bool()> canLocal;
    std::function<bool()> canRemote;
    // Names of the libraries a local run needs that fail to load ("numpy", "torch"); the argument
    // says whether the run builds a network, so that it loads the network engine.
    std::function<std::vector<std::string>(bool network)> checkLibraries;
    std::function<bool()> hasPIP;
    std::function<bool()> hasNumpy;
    std::function<bool()> canExe;
    // Runs the executable packager with `arguments` in the folder `workdir`; answers its exit status.
    std::function<int(const std::vector<std::string>& arguments, const std::string& workdir)> run_packager;

    static Platform real();
};

// What the start-up fixed for the run, and the values one step leaves for the later ones.
struct DriverRun {
    explicit DriverRun(const Platform& platform_, const boot::StartUp& start = {});
    ~DriverRun();
    DriverRun(const DriverRun&) = delete;
    DriverRun& operator=(const DriverRun&) = delete;

    const Platform& platform;

    // Start-up.
    RunFiles files;                            // the cleaned table and the validation stub
    const reporting::ModelKind* DEFAULTMODEL;  // the kind built unless -f says

    // Set-up.
    std::vector<std::string> args;  // the words after the program name, as the run was given them
    // The options: held apart, so that a member added recompiles only the files that see its
    // group. ARGS is the whole (frontend/args.hpp), which the set-up fills; a step reaches each
    // group it reads by its type, `run.group<options::TableOptions>()` (frontend/args_*.hpp):
    // run_state.cpp instantiates it for every group, so that a group added leaves this header as
    // it is.
    std::unique_ptr<options::Args> options_held;
    options::Args& ARGS;
    template <class Group>
    Group& group();
    template <class Group>
    const Group& group() const;
    double starttime = 0;  // when the run's work began, seconds since the epoch
    std::string algorithm{reporting::NN.name};  // the name of a model kind (reporting/model_kinds.hpp)
    std::string compiledas;
    std::int64_t warnings = 0;

    // Output name and inputs.
    std::vector<std::string> sysargs;  // the run's words with "quvenor" as the first
    std::string outputfile;
    std::vector<std::string> inputfiles;
    std::string inputfile;
    bool wrote_mergedfiles = false;  // this run made mergedfiles.csv, so it removes it
    cleaning::MergedLines merged_lines;  // where the lines of mergedfiles.csv come from

    // Target and columns.
    core::Value csv_header;         // list of names, of positions when headerless, or None
    std::int64_t target_column = -1;
    core::Value target;             // name, or position when headerless
    std::vector<std::string> ignorecolumns;  // the columns the cleaner leaves out
    std::vector<std::string> ignorelabels;
    std::vector<std::string> igncol;

    // Sampling and cleaning.
    bool subsampled = false;
    core::Value header;
    std::int64_t n_classes = 0;
    std::int64_t n_instances = 0;
    std::int64_t n_attrs = 0;
    core::Value remapping;  // label text -> class id
    std::vector<std::string> processed_header;
    std::vector<std::int64_t> column_index_map;
    std::vector<std::string> all_classes;
    core::Value class_counts;

    // Classes and model kind.
    std::string classmap = "{}";
    std::vector<std::int64_t> col_idxs_to_keep;
    std::int64_t numseeds = 1;  // the seeds of a network build

    // Measurement.
    std::string meterout;

    // Predictor and its validation.
    core::Value predictor_vars;
    std::string systemmeter;  // the printed system-meter section
};

}  // namespace quvenor::frontend::driver
