/*
 * Runs the model commands and compares exit status, standard output and standard error with exact
 * expected text. Most tests build their input in a temporary directory, start the program through
 * ostrelle() and check its three results; the help test instead calls the registered command
 * functions in this process, with string streams standing in for the output streams. State files
 * come from saving an OKTModel, and network files from linear() and network_file(). Where a log
 * also carries a failure's place and trace, records() strips these so that the rest can be
 * compared literally.
 */
#include "backend/commands/all_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "backend/model/ndarray.hpp"
#include "backend/model/network_form.hpp"
#include "backend/model/oktmodel.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "support/ostrelle.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::model {
namespace {

using core::Value;
using testing::OSTRELLE;
using testing::ostrelle;

// The log records of `text` but the failure's place and trace.
std::string records(const std::string& text) {
    // Works line by line on prefixes: the inner lines of a trace have no "INFO:root:" in front and
    // fall out by themselves, while its heading and the EXCEPTION line do carry the prefix and
    // have to be excluded by name.
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        bool record = line.rfind("INFO:root:", 0) == 0 || line.rfind("ERROR:root:", 0) == 0;
        bool trace = line.rfind("INFO:root:EXCEPTION", 0) == 0 || line.rfind("INFO:root:Traceback", 0) == 0;
        if (record && !trace) out += line + "\n";
    }
    // Each kept line gets back the newline that getline removed, so the expected text must end in
    // a newline too.
    return out;
}

// The weight has one row for each output, so linear(7, 3, {3}) holds 21 weights in shape [3, 7]
// and three biases. An empty bias_shape asks for a scalar bias. Only the first dimension sizes the
// bias data, so bias_shape may have at most one.
Value linear(std::int64_t in, std::int64_t out, Shape bias_shape) {
    std::vector<double> weight(static_cast<std::size_t>(in * out), 0.5);
    // A zero-dimensional array still holds one value, and the check also keeps bias_shape[0] from
    // reading an empty shape.
    std::vector<double> bias(bias_shape.empty() ? 1 : bias_shape[0], -0.25);
    return Value::dict({{"kind", "Linear"},
                        {"in_features", in},
                        {"out_features", out},
                        {"weight", NdArray(DType::Float32, {static_cast<std::size_t>(out), static_cast<std::size_t>(in)}, weight).to_value()},
                        {"bias", NdArray(DType::Float64, bias_shape, bias).to_value()}});
}

// The layers sit two levels deep: under "layers" in a dict keyed by NETWORK_TAG, which in turn is
// the "network" entry of an envelope with format and version.
std::string network_file(Value layers) {
    Value network = Value::dict({{Value(NETWORK_TAG), Value::dict({{"layers", std::move(layers)}})}});
    return core::json::dumps(Value::dict({{"format", "quvenor-network"}, {"version", 1}, {"network", network}}));
}

// What writers of a command's outputs left when they were killed goes before the command writes;
// a writer's file at work and the files that only look like such leftovers stay.
TEST(ModelCommands, ACommandRemovesTheTemporariesItsKilledWritersLeft) {
    // The order matters here: the leftovers and the writer at work must all exist before the
    // command starts, and the directory is scanned only after it has ended.
    testing::TempDir dir;
    std::string table;
    for (int i = 0; i < 40; ++i) table += std::to_string(i) + "," + std::to_string(i % 7) + "," + std::to_string(i % 2) + "\n";
    dir.write("clean.csv", table);
    // The leftovers follow one pattern: a dot, the name of the target file, a dot and six
    // characters. Besides the three files named on the command line, model.okt is covered as well.
    const std::vector<std::string> stale = {".clean.csv.zz9zz9", ".val.csv.zz9zz9", ".train.csv.zz9zz9",
                                            ".model.okt.zz9zz9"};
    // Each of these misses the pattern in one way: three characters at the end instead of six,
    // seven instead of six, a target that is none of the four above, and no leading dot.
    const std::vector<std::string> kept = {".val.csv.bak", ".val.csv.zz9zz99", ".notes.txt.zz9zz9", "val.csv.zz9zz9"};
    for (const auto& name : stale) dir.write(name, "half");
    for (const auto& name : kept) dir.write(name, "mine");
    // This writer lives until the end of the test, so its temporary file is present both while the
    // command removes leftovers and while the directory is scanned.
    core::files::AtomicWriter at_work(dir.file("train.csv"));
    const auto r = ostrelle({"split_trainval", dir.file("val.csv"), "-inputfile", dir.file("clean.csv"), "-trainfile",
                             dir.file("train.csv")});
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    // The writer at work keeps its temporary file; the other names are the ones kept.
    std::vector<std::string> hidden, at_work_files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        // The stale name is excluded here so that, had it survived, it would land in `hidden` and
        // break the comparison instead of passing as the file of the writer at work.
        if (name.starts_with(".train.csv.") && name != ".train.csv.zz9zz9") {
            at_work_files.push_back(name);
        } else if (name.starts_with(".") || name.ends_with(".zz9zz9")) {
            // Finished files such as val.csv and clean.csv have neither a leading dot nor the
            // stale ending and go into neither list.
            hidden.push_back(name);
        }
    }
    // A directory iterator gives its entries in no fixed order, so both lists are sorted before
    // they are compared. Equality then proves two things at once: the stale files are gone and the
    // kept ones are still there.
    std::sort(hidden.begin(), hidden.end());
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(hidden, expected);
    EXPECT_EQ(at_work_files.size(), 1u);
}

TEST(ModelCommands, HelpEqualsArgparseHelp) {
    ::setenv("COLUMNS", "80", 1);
    // Help text wraps to the terminal width, so COLUMNS is set to 80 for our side and once more
    // inside the script for argparse.
    std::string ours;
    // export and printmodel_pt run in the engine module, as in the programs.
    backend::register_all_commands();
    // The names must stay in the order in which the script below builds its parsers, because all
    // help texts are joined and compared as one string.
    for (const char* name : {"get_model_info", "export", "printmodel_pt", "toPythonPredictor"}) {
        // The lookup depends on the registration above; the assertion ends the test before a null
        // function could be called.
        const core::commands::CommandFn run = core::commands::find_command(name);
        ASSERT_NE(run, nullptr) << name;
        std::ostringstream out, err;
        core::commands::JobIO io{out, err, "ostrelle"};
        try {
            // Printing help ends in an ExitRequest with status 0, as argparse exits after -h, so a
            // normal return counts as a failure.
            run({"-h"}, io);
            ADD_FAILURE() << "no exit";
        } catch (const core::ExitRequest& request) {
            EXPECT_EQ(request.status, 0);
        }
        // The separator matches the print('--') after each parser in the script.
        ours += out.str() + "--\n";
        EXPECT_EQ(err.str(), "");
    }
    EXPECT_EQ(ours, testing::python(R"(
import argparse, os
os.environ['COLUMNS'] = '80'
state = 'Convert Your Compiled .okt File to a Python Executable For Prediction'
okt = 'Compiled Ostrelle Experiment(input <experiment_name>.okt)'
p = argparse.ArgumentParser(prog='get_model_info', description=state)
p.add_argument('OKTSTATENAME', type=str, help=okt)
p.print_help(); print('--')
p = argparse.ArgumentParser(prog='export', description='Convert a Ostrelle PyTorch Model to ONNX')
p.add_argument('MODELFILE', type=str, help='File containing model')
p.add_argument('ONNXFILE', type=str, help='Output file')
p.add_argument('--verbose', action='store_true', default=False, help='Visualize network to stdout')
p.print_help(); print('--')
p = argparse.ArgumentParser(prog='printmodel_pt', description='Visualizing a PyTorch Model')
p.add_argument('MODELFILE', type=str, help='File containing model')
p.print_help(); print('--')
p = argparse.ArgumentParser(prog='toPythonPredictor', description=state)
p.add_argument('OKTSTATENAME', type=str, help=okt)
p.add_argument('-turbo', action='store_true', default=False, help='allow for xgboost to be ran with native C')
p.print_help(); print('--')
)"));
}

TEST(ModelCommands, GetModelInfoPrintsTheRecordOfAFreshState) {
    testing::TempDir dir;
    // The state is saved without any field being set, so the output below shows the initial
    // values.
    OKTModel(dir.file("model.okt")).save();
    auto r = ostrelle({"get_model_info", dir.file("model.okt")});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "{'model_cap': '', 'energy_thresholds': '', 'leaf_labels': '', 'default_label': '', "
              "'list_of_cols_to_normalize': [], 'pcatrue': False, 'whiten': '', 'start_label': '', "
              "'n_boosters': '', 'w_h': [], 'b_h': [], 'w_o': [], 'b_o': [], 'pca_mean': [], "
              "'pca_components': [], 'explained_variance': [], 'column_mappings': '', 'n_output_logits': '', "
              "'split_vals_dict': '', 'split_feats_dict': '', 'yes_children_dict': '', 'logits_dict': ''}\n");
    // Python's own parser must be able to read the printed record, and find the 22 entries spelled
    // out above.
    testing::python("import ast,sys; assert len(ast.literal_eval(sys.stdin.read())) == 22", r.out);
}

TEST(ModelCommands, GetModelInfoRepliesWithTheKindOfItsFailure) {
    testing::TempDir dir;
    std::filesystem::create_directory(dir.file("folder"));
    dir.write("text.okt", "a,b,c\n1,2,3\n");
    // A complete state is saved first and then loses a single field in its JSON, so that the
    // missing w_o is the only thing wrong with the file.
    OKTModel(dir.file("partial.okt")).save();
    Value doc = core::json::parse(core::files::read_file(dir.file("partial.okt")));
    doc["fields"].as_dict().erase("w_o");
    dir.write("partial.okt", core::json::dumps(doc));
    struct Case {
        std::string file;
        std::string kind;
        std::string text;
    } cases[] = {
        {"missing.okt", "FileNotFoundError", "[Errno 2] No such file or directory: '" + dir.file("missing.okt") + "'"},
        {"folder", "IsADirectoryError", "[Errno 21] Is a directory: '" + dir.file("folder") + "'"},
        {"text.okt", "UnpicklingError",
         "'" + dir.file("text.okt") + "' is not a model state file: Expecting value: line 1 column 1 (char 0)"},
        {"partial.okt", "AttributeError", "'OKTModel' object has no attribute 'w_o'"},
    };
    // Standard output gets a JSON reply with only the kind of the failure; the full message goes
    // to the log on standard error.
    for (const auto& c : cases) {
        auto r = ostrelle({"get_model_info", dir.file(c.file)});
        EXPECT_EQ(r.exit_status, 255) << c.file;
        EXPECT_EQ(r.out, "{\"critical_error\": \"" + c.kind + "\"}\n") << c.file;
        EXPECT_EQ(r.err, "ERROR:root:Processing ended due to: " + c.text + "\n") << c.file;
    }
    // At INFO the load's own record comes first and "Ending" last; no "Starting".
    auto r = ostrelle({"get_model_info", dir.file("missing.okt")}, {.env = {{"ZMKDEBUG", "info"}}});
    EXPECT_EQ(r.err, "INFO:root:Loading OKTState with filename: " + dir.file("missing.okt") + "\n" +
                         "ERROR:root:Processing ended due to: " + cases[0].text + "\n" + "INFO:root:Ending " +
                         OSTRELLE + "\n");

    // A usage error differs from a failed run: it exits with 2 instead of 255 and writes no JSON
    // reply.
    auto bare = ostrelle({"get_model_info"});
    EXPECT_EQ(bare.exit_status, 2);
    EXPECT_EQ(bare.out, "");
    EXPECT_EQ(bare.err,
              "usage: get_model_info [-h] OKTSTATENAME\n"
              "get_model_info: error: the following arguments are required: OKTSTATENAME\n");
}

TEST(ModelCommands, ToPythonPredictorLoadsTheStateAndFailsOnTheMissingConversion) {
    testing::TempDir dir;
    OKTModel(dir.file("model.okt")).save();
    // The flag changes nothing in the outcome, so both runs share one set of expectations.
    for (const bool turbo : {false, true}) {
        std::vector<std::string> args = {"toPythonPredictor", dir.file("model.okt")};
        if (turbo) args.push_back("-turbo");
        auto r = ostrelle(args, {.env = {{"ZMKDEBUG", "INFO"}}});
        EXPECT_EQ(r.exit_status, 255);
        EXPECT_EQ(r.out, "");
        const std::string failure = "'OKTModel' object has no attribute 'toPythonPredictor'";
        // The state loads and the conversion is announced before the failure, which is why the
        // error comes after the "Being converted" record.
        EXPECT_EQ(records(r.err), "INFO:root:Starting " + OSTRELLE + " on " + dir.file("model.okt") + "\n" +
                                      "INFO:root:Loading OKTState with filename: " + dir.file("model.okt") + "\n" +
                                      "INFO:root:OKSTATE Being converted to Predictor:\n" +
                                      "ERROR:root:Processing ended due to: " + failure + "\n" +
                                      "INFO:root:Ending " + OSTRELLE + "\n");
        // records() dropped the place and trace above, so their presence and position are checked
        // on the raw text.
        EXPECT_NE(r.err.find("INFO:root:EXCEPTION in ("), std::string::npos);
        EXPECT_LT(r.err.find("OKSTATE"), r.err.find("EXCEPTION"));
        EXPECT_LT(r.err.find("EXCEPTION"), r.err.find("ERROR:root:"));
    }
    // With no file to load, the run fails before the conversion is announced, yet the place of the
    // failure is still logged.
    auto missing = ostrelle({"toPythonPredictor", dir.file("none.okt")}, {.env = {{"ZMKDEBUG", "INFO"}}});
    EXPECT_EQ(missing.exit_status, 255);
    EXPECT_EQ(missing.err.find("OKSTATE"), std::string::npos);
    EXPECT_NE(missing.err.find("INFO:root:EXCEPTION in ("), std::string::npos);
}

TEST(ModelCommands, PrintmodelPtPrintsBothForms) {
    testing::TempDir dir;
    // The two Linear layers differ in the form of their bias, three values and a scalar, and both
    // must print bias=True.
    dir.write("two.pt", network_file(Value::list({linear(7, 3, {3}), Value::dict({{"kind", "ReLU"}}), linear(3, 1, {})})));
    dir.write("one.pt", network_file(Value::list({linear(7, 1, {1})})));
    auto two = ostrelle({"printmodel_pt", dir.file("two.pt")});
    EXPECT_EQ(two.exit_status, 0);
    EXPECT_EQ(two.err, "");
    // Indices count every layer, so the ReLU takes 1 and the second Linear becomes 2.
    EXPECT_EQ(two.out,
              "Sequential(\n"
              "  (0): Linear(in_features=7, out_features=3, bias=True)\n"
              "  (1): ReLU()\n"
              "  (2): Linear(in_features=3, out_features=1, bias=True)\n"
              ")\n");
    auto one = ostrelle({"printmodel_pt", dir.file("one.pt")});
    EXPECT_EQ(one.out, "Sequential(\n  (0): Linear(in_features=7, out_features=1, bias=True)\n)\n");

    // The failure path logs no place or trace.
    auto missing = ostrelle({"printmodel_pt", dir.file("none.pt")}, {.env = {{"ZMKDEBUG", "INFO"}}});
    EXPECT_EQ(missing.exit_status, 255);
    EXPECT_EQ(missing.out, "");
    // The whole log is compared without records(), so an EXCEPTION or Traceback line would fail
    // the test. Unlike get_model_info, this command leaves standard output empty on failure.
    EXPECT_EQ(missing.err, "INFO:root:Starting " + OSTRELLE + " on " + dir.file("none.pt") + "\n" +
                               "ERROR:root:Processing ended due to: [Errno 2] No such file or directory: '" +
                               dir.file("none.pt") + "'\n" + "INFO:root:Ending " + OSTRELLE + "\n");
}

TEST(ModelCommands, ExportWritesTheGraphOrNothing) {
    testing::TempDir dir;
    dir.write("model.pt", network_file(Value::list({linear(7, 1, {1})})));
    auto quiet = ostrelle({"export", dir.file("model.pt"), dir.file("a.onnx")});
    EXPECT_EQ(quiet.exit_status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("a.onnx")));

    auto verbose = ostrelle({"export", dir.file("model.pt"), dir.file("b.onnx"), "--verbose"});
    EXPECT_EQ(verbose.exit_status, 0);
    // rfind with position 0 tests for a prefix: only the start of the graph is fixed, where the 7
    // input features appear as a 1x7 input.
    EXPECT_EQ(verbose.out.rfind("graph main_graph (\n  %input[DOUBLE, 1x7]\n", 0), 0u) << verbose.out;

    auto missing = ostrelle({"export", dir.file("none.pt"), dir.file("c.onnx")});
    EXPECT_EQ(missing.exit_status, 255);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "ERROR:root:Processing ended due to: [Errno 2] No such file or directory: '" +
                               dir.file("none.pt") + "'\n");
    // A failed export must not leave an output file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(dir.file("c.onnx")));
}

}  // namespace
}  // namespace quvenor::model
