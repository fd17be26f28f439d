#include <exception>
#include <filesystem>
#include <functional>
#include <numeric>
#include <optional>
#include <thread>

#include "backend/capacity/engine.hpp"
#include "backend/capacity/labels.hpp"
#include "backend/model/command_frame.hpp"
#include "backend/model/oktmodel.hpp"
#include "backend/selection/command_tables.hpp"
#include "backend/selection/commands.hpp"
#include "backend/selection/trainval_split.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/interrupt.hpp"
#include "core/log.hpp"
#include "core/logme.hpp"
#include "core/pytext.hpp"
#include "core/rng.hpp"
#include "core/standard_streams.hpp"
#include "core/stop.hpp"

QUVENOR_COMMAND_NAMES(SPLIT_TRAINVAL)

namespace quvenor::selection {

namespace {

using core::args::Action;
using core::args::Type;

const model::CommandFrame& frame() {
    static const model::CommandFrame f{
        .spec = {.prog = core::commands::names::SPLIT_TRAINVAL,
                 .description = "Splits a dataset into training and validation set.",
                 .arguments = {{.flags = {"VALIDATIONCSV"}, .help = "Validation (output) file"},
                               {.flags = {"-trainfile"}, .help = "Training (output) file, if not povided use stdout"},
                               {.flags = {"-inputfile"}, .required = true,
                                .help = "Input file, if not povided use stdin"},
                               {.flags = {"-riskoverfit"}, .action = Action::StoreTrue, .help = "train=test"},
                               {.flags = {"--cleanfile"}, .action = Action::StoreTrue, .help = "done cleanlabels"},
                               // The help formatter expands %-forms, so the percent signs are doubled.
                               {.flags = {"-forcesplit"}, .default_value = core::Value(-1), .type = Type::Int,
                                .help = "50 for 50%% 60 for 60%%..."}}},
        .input = "inputfile",
        .quiet = true,
        .outputs =
            [](const core::Value& options) {
                const std::string inputfile = options["inputfile"].as_str();
                std::vector<std::string> paths{options["VALIDATIONCSV"].as_str(), inputfile,
                                               model::state_path_beside(inputfile)};
                if (!options["trainfile"].is_none()) paths.push_back(options["trainfile"].as_str());
                return paths;
            },
    };
    return f;
}

// The input is rewritten and the two parts written to their own files: when any two of them
// are one file, one of them would be lost, so the command refuses before it writes anything.
void check_distinct_files(const std::vector<std::pair<std::string, std::string>>& files) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        for (std::size_t j = i + 1; j < files.size(); ++j) {
            if (core::files::same_file(files[i].second, files[j].second)) {
                throw core::ValueError(files[i].first + " and " + files[j].first + " are the same file: " +
                                       core::py::repr_str(files[j].second));
            }
        }
    }
}

// A job that runs on a thread of its own from the making of this to wait(), which raises the
// job's failure; destroyed earlier, this waits for the job and drops its failure.
class Beside {
public:
    explicit Beside(std::function<void()> job) {
        // The thread inherits a mask that blocks SIGINT: only the main thread takes interrupts.
        const core::interrupt::SigintBlocked blocked;
        thread_ = std::thread([this, job = std::move(job)] {
            try {
                job();
            } catch (...) {
                failure_ = std::current_exception();
            }
        });
    }
    ~Beside() {
        if (thread_.joinable()) thread_.join();
    }
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;

    void wait() {
        thread_.join();
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    std::exception_ptr failure_;
    std::thread thread_;
};

// Runs `work` while `table` is written over `path` beside it, and returns once both are done;
// `work` must not change the table. Its records are held until the table is written, so that
// they and its failure come as they would after the write: a failed write is raised without
// them, a failure of `work` after them.
void beside_rewrite(const std::string& path, const core::csv::Table& table, const std::function<void()>& work) {
    Beside rewrite([&] { core::csv::save_table(path, table); });
    core::log::HeldRecords records;
    std::exception_ptr failure;
    {
        const core::log::HeldRecords::Holding holding(records);
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    rewrite.wait();
    records.write();
    if (failure) std::rethrow_exception(failure);
}

// A part of the split as its file gets it: the rows of `table` at `rows`, in that order.
struct Part {
    const core::csv::Table* table = nullptr;
    std::vector<std::size_t> rows;
};

std::vector<std::size_t> every_row(const core::csv::Table& table) {
    std::vector<std::size_t> rows(table.rows);
    std::iota(rows.begin(), rows.end(), std::size_t{0});
    return rows;
}

void split(const core::Value& options, core::commands::JobIO& io) {
    // Ctrl-C and SIGTERM wait for the next step's check, where the split unwinds: the files being
    // written beside the table (hidden until they are put in place) go with it.
    const core::stop::SignalsDeferred deferred;
    log_banner("Starting Data Splitting.", true);
    core::rng::seed(0);
    const std::string inputfile = options["inputfile"].as_str();
    const std::string& valfile = options["VALIDATIONCSV"].as_str();
    const core::Value& trainfile = options["trainfile"];
    const bool train_to_stdout = trainfile.is_none() || trainfile.as_str().empty();
    std::vector<std::pair<std::string, std::string>> files = {{"the input file", inputfile},
                                                              {"the validation file", valfile}};
    if (!train_to_stdout) files.emplace_back("the training file", trainfile.as_str());
    check_distinct_files(files);
    // The model state beside the input table, loaded when there is one.
    model::OKTModel state(model::state_path_beside(inputfile));
    if (std::filesystem::exists(state.filename.as_str())) state.load();

    // The table, its labels cleaned unless --cleanfile.
    core::csv::Table table = read_cleaned_table(inputfile);
    core::stop::check();
    if (!options["cleanfile"].truthy()) capacity::clean_labels(table);

    // The table is written back to the input file while the classes are counted, the rows split
    // (a forced training share, or the share the capacities choose) and both parts written out
    // beside it, to be put in place once the table is. In the all-rows mode the engine may
    // renumber the table's labels in place, so it measures once the table is written, and both
    // files get the table as the engine leaves it.
    const std::int64_t forcesplit = options["forcesplit"].as_int();
    const bool all_rows = options["riskoverfit"].truthy();
    int n_classes = 0;
    core::csv::Table forced_train;  // the forced share's training part, which the engine may renumber
    Part train, validation;
    capacity::CapacityResult train_result;
    std::optional<core::files::AtomicWriter> val_file, train_file;
    // The validation part, and the training part beside it unless it goes to standard output.
    const auto write_parts = [&] {
        Beside training([&] {
            if (train_to_stdout) return;
            train_file.emplace(trainfile.as_str());
            core::csv::write_rows(*train_file, *train.table, train.rows);
        });
        val_file.emplace(valfile);
        core::csv::write_rows(*val_file, *validation.table, validation.rows);
        training.wait();
    };
    beside_rewrite(inputfile, table, [&] {
        n_classes = count_classes(table);
        core::stop::check();
        if (all_rows) return;
        if (forcesplit != -1) {
            std::vector<std::size_t> order;
            {
                const auto permutation = core::rng::global().permutation(table.rows);
                order.assign(permutation.begin(), permutation.end());
            }
            auto [train_rows, validation_rows] =
                capacity::safe_class_split_rows(table, order, static_cast<double>(forcesplit) / 10.0);
            forced_train = capacity::take_rows(table, train_rows);
            train_result = capacity::multiclasscapreq_np_fast(forced_train, n_classes);
            train = {&forced_train, every_row(forced_train)};
            validation = {&table, std::move(validation_rows)};
        } else {
            TrainValSplit parts = multicapacity_based_train_val_split(table);
            train = {&table, std::move(parts.train)};
            validation = {&table, std::move(parts.validation)};
            train_result = std::move(parts.train_result);
        }
        core::stop::check();
        write_parts();
    });
    if (all_rows) {
        train_result = capacity::multiclasscapreq_np_fast(table, n_classes);
        train = validation = {&table, every_row(table)};
        write_parts();
    }

    // The parts' shares and the training part's capacity result go into the model state.
    const auto rows = static_cast<double>(table.rows);
    state.set_split(core::Value(static_cast<double>(train.rows.size()) / rows),
                    core::Value(static_cast<double>(validation.rows.size()) / rows));
    state.train_capacity_result = train_result.to_value();

    // The validation part in place, then the training part in its file or on standard output.
    core::stop::check();
    val_file->commit();
    if (train_to_stdout) {
        std::string text;
        core::csv::append_rows(text, *train.table, train.rows);
        io.out << text;
        core::standard_streams::check(io.out);
    } else {
        train_file->commit();
    }
    // Only once both parts are in place: a split that fails on its outputs leaves the stored
    // split as it was.
    state.save();
    log_banner("Ending Data Splitting.", false);
}

}  // namespace

int run_split_trainval(const std::vector<std::string>& args, core::commands::JobIO& io) {
    // The console handler is added once the options are parsed and stays until the frame's
    // failure path has written its records, "Processing ended due to: ..." among them.
    std::optional<core::logme::Scope> console;
    return model::run_in_frame(frame(), args, io, [&](const core::Value& options) {
        console.emplace(core::logme::logme(false, std::nullopt, io));
        split(options, io);
    });
}

}  // namespace quvenor::selection
