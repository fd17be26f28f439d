// The predictor steps on a filled run state with the facade faked: the model information read as
// a literal into the 38-key context, the backend's failure form, the program files written whole
// or not at all, and the system meter's report completed and recorded.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "client/facade_fakes.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "frontend/args_build.hpp"
#include "frontend/args_report.hpp"
#include "frontend/args_table.hpp"
#include "frontend/driver/option_lists.hpp"
#include "frontend/driver/predictor_context.hpp"
#include "frontend/driver/steps.hpp"
#include "frontend/spinner.hpp"
#include "runreport/run_report.hpp"
#include "runreport/session.hpp"
#include "support/paths.hpp"
#include "support/python_oracle.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::frontend::driver {
namespace {

namespace fs = std::filesystem;
using core::Value;

// The backend's model information of a two-class RF model, as its repr prints it.
const std::string kModelInfo =
    "{'model_cap': 4, 'energy_thresholds': [1.0, 3.0, 5.0], 'leaf_labels': [0, 1, 2], 'default_label': 0, "
    "'list_of_cols_to_normalize': [], 'pcatrue': False, 'whiten': False, 'start_label': 1, 'n_boosters': 2, "
    "'w_h': [[1.0, -1.0]], 'b_h': [0.0], 'w_o': [], 'b_o': [], 'pca_mean': [], 'pca_components': [], "
    "'explained_variance': [], 'column_mappings': [], 'n_output_logits': 1, "
    "'split_vals_dict': '{0: array([2.5, 0.0, 0.0]), 1: array([0.0])}', "
    "'split_feats_dict': '{0: array([0, 0, 0]), 1: array([0])}', "
    "'yes_children_dict': '{0: array([1, -1, -1]), 1: array([-1])}', "
    "'logits_dict': '{0: array([-1.0, 0.5, 1.5]), 1: array([0.25])}'}";

// The context of that model for `f.csv -target T -ignorecolumns b` (columns a, b, T, c).
const std::string kContext =
    "{'header_str': '', 'system_meter_str': '', 'add_cleanfile_flag': True, 'model_type': \"'RF'\", "
    "'trainfile': ['f.csv'], 'mapping': {'yes': 0, 'no': 1}, 'ignore_labels': [], 'ignore_cols': ['b'], "
    "'target': \"'T'\", 'target_column': 2, 'column_names': ['a', 'b', 'T', 'c'], 'important_idxs': [0, 2], "
    "'ignore_idxs': [1], 'n_attrs': 2, "
    "'n_classes': 2, 'column_mappings': [], 'model_cap': 4, 'energy_thresholds': [1.0, 3.0, 5.0], "
    "'leaf_labels': [0, 1, 2], 'default_label': 0, 'list_of_cols_to_normalize': [], 'pcatrue': False, "
    "'whiten': False, 'start_label': 1, 'n_boosters': 2, 'w_h': [[1.0, -1.0]], 'b_h': [0.0], 'w_o': [], "
    "'b_o': [], 'pca_mean': [], 'pca_components': [], 'explained_variance': [], 'n_output_logits': 1, "
    "'preprocess_required': True, "
    "'yes_children_dict': '{0: array([1, -1, -1]), 1: array([-1])}', "
    "'split_feats_dict': '{0: array([0, 0, 0]), 1: array([0])}', "
    "'split_vals_dict': '{0: array([2.5, 0.0, 0.0]), 1: array([0.0])}', "
    "'logits_dict': '{0: array([-1.0, 0.5, 1.5]), 1: array([0.25])}', 'preprocess_in_clean': False}";

// Takes a hand-filled DriverRun through the predictor steps while the endpoint replies from
// prepared answers and the calls are noted in events. The data passes through three stages:
// model_info_and_context parses the model information into predictor_vars, write_predictor_files
// renders a program from them, and validate_predictor completes the system meter's reply and
// records it in the session. Tests of the writing step fill predictor_vars through context()
// instead of asking the endpoint. The temporary folder is the working directory, so relative names
// such as a.py land there.
class DriverPredictorSteps : public testing::FacadeFixture {
protected:
    DriverPredictorSteps() : in_(dir_.path()), run_(platform_) {
        Spinner::set_verbose_level(0);
        // Fixed names, so that the tests can spell out the expected calls and folder listings.
        run_.files = {.cleanfile = "clean123.csv", .stubfile = "stub123.py"};
        run_.algorithm = "RF";
        run_.group<options::TableOptions>().input = {"f.csv"};
        run_.group<options::TableOptions>().target = "T";
        run_.group<options::TableOptions>().ignorecolumns = "b";
        run_.group<options::ReportOptions>().json = "r.json";
        run_.group<options::BuildOptions>().optimize = Value(-1);
        run_.outputfile = "a.py";
        run_.csv_header = core::py::literal_eval("['a', 'b', 'T', 'c']");
        // The cleaned table holds a, c and the label T, which are input columns 0, 3 and 2; the
        // ignored b, column 1, is absent. In a row without its label c moves from 3 to 2, which
        // gives the [0, 2] of important_idxs in kContext.
        run_.column_index_map = {0, 3, 2};
        run_.target_column = 2;
        run_.igncol = {"b"};
        run_.remapping = core::py::literal_eval("{'yes': 0, 'no': 1}");
        // The same mapping in two forms that must agree: remapping goes into the context as a
        // value, while this text gives the order of the labels in the report.
        run_.classmap = "{'yes': 0, 'no': 1}";
        run_.n_attrs = 2;
        run_.n_classes = 2;
    }

    // The context as the model information step would store it, built from kModelInfo without any
    // call to the endpoint.
    Value context() const { return predictor_context(run_, core::py::literal_eval(kModelInfo), predictor_columns(run_)); }

    // A system meter report as the backend prints it, without what the driver adds.
    static Value backend_report() {
        Value report = core::json::parse(
            core::files::read_file(quvenor::testing::fixtures_dir() +
                                   "/reports/system_meter_split.json"))["session"]["system_meter"];
        // These members must come from validate_predictor. Were they left in the reply, the tests
        // could not tell whether the step had set them, and their place in the key order would
        // differ.
        for (const char* key : {"system_type", "start_time", "end_time", "confusion_matrix_labels"})
            report.as_dict().erase(Value(key));
        return report;
    }

    // Directory order is unspecified, so this is compared with at most one name. It also reveals a
    // temporary file left behind.
    std::string folder_listing() const {
        std::string names;
        for (const auto& entry : fs::directory_iterator(dir_.path())) names += entry.path().filename().string() + " ";
        return names;
    }

    // The order of these members is needed: in_ takes the path of dir_, and run_ is constructed
    // from platform_.
    quvenor::testing::TempDir dir_;
    quvenor::testing::InFolder in_;
    runreport::FreshRunReport report_;
    Platform platform_;
    DriverRun run_;
};

TEST_F(DriverPredictorSteps, ModelInformationInEitherQuoteBecomesTheContextInTemplateOrder) {
    endpoint->answers["get_model_info"] = Value(kModelInfo + "\n");
    model_info_and_context(run_);
    EXPECT_EQ(core::py::repr(run_.predictor_vars), kContext);
    // The outcome of the job is asked for after the reply even when the reply is good; the failure
    // test below takes its reason from that answer.
    EXPECT_EQ(events.end()[-3], "get_model_info('T', 'model.okt')");
    EXPECT_EQ(events.back(), "lastJob('T')");

    // An apostrophe inside a text, double quotes around keys: read as written.
    std::string mixed = kModelInfo;
    // The 21 is the length of the text being replaced and has to change with it. The new member
    // has an apostrophe inside a double-quoted key, which a blanket exchange of quotes would
    // break.
    mixed.replace(mixed.find("'column_mappings': []"), 21, "\"column_mappings\": [{\"it's\": 0.5}]");
    endpoint->answers["get_model_info"] = Value("  " + mixed + "\n");
    model_info_and_context(run_);
    EXPECT_EQ(core::py::repr(run_.predictor_vars["column_mappings"]), "[{\"it's\": 0.5}]");
}

// The failure form that a failed job answers: the run ends with what the job said.
TEST_F(DriverPredictorSteps, TheBackendsFailureFormEndsTheRunWithWhatTheJobSaid) {
    endpoint->answers["get_model_info"] = Value("{\"critical_error\": \"FileNotFoundError\"}\n");
    // The reply above names just the kind of error. The message expected below contains the reason
    // given here, so the step has to combine both answers.
    endpoint->answers["lastJob"] = core::py::literal_eval(
        "{'ended': True, 'failed': True, 'kind': 'FileNotFoundError', "
        "'reason': \"[Errno 2] No such file or directory: 'model.okt'\"}");
    try {
        model_info_and_context(run_);
        FAIL() << "no exit request";
    } catch (const core::ExitRequest& request) {
        EXPECT_EQ(request.status, 999);
    }
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(runreport::get_critical_exit_code(), Value(999));
    EXPECT_EQ(runreport::messages().back().blurb(),
              "Error: Compiling predictor failed. Processing ended due to: [Errno 2] No such file or directory: "
              "'model.okt'");
    // The context is stored on success alone, so a failed step leaves no half-filled one for the
    // writing step.
    EXPECT_TRUE(run_.predictor_vars.is_none());
}

TEST_F(DriverPredictorSteps, AReplyThatIsNotCompleteModelInformationIsAFailure) {
    // In turn: no literal at all, a call that would create the file x if it were evaluated, a dict
    // that lacks the other members, and a literal that is not a dict.
    for (const char* reply : {"model saved", "__import__('os').system('touch x')", "{'model_cap': 4}", "[1, 2]"}) {
        SCOPED_TRACE(reply);
        endpoint->answers["get_model_info"] = Value(reply);
        EXPECT_THROW(model_info_and_context(run_), core::Error);
        EXPECT_TRUE(run_.predictor_vars.is_none());
    }
    EXPECT_FALSE(fs::exists(dir_.path() / "x"));
}

TEST_F(DriverPredictorSteps, TargetMappingAndPreprocessingFlagsFollowTheOptions) {
    struct Case {
        const char* run;
        std::string target, ignorecolumns, ignorelabels;
        std::int64_t attributerank;
        bool remapped;
        // The target is held as Python source text, so it's is stored with its own double quotes
        // and repr then quotes it once more. Without a remapping the mapping is the text '{}', not
        // an empty dict. No row sets both flags: ranking without a target moves the work into the
        // clean step, while ranking with a target leaves preprocessing required, as the last two
        // rows show.
        const char* expect;  // target, mapping, preprocess_required, preprocess_in_clean
    } cases[] = {
        {"no target", "", "b", "", -1, true, "(\"''\", {'yes': 0, 'no': 1}, True, False)"},
        {"a quote in the target", "it's", "", "", -1, true, "('\"it\\'s\"', {'yes': 0, 'no': 1}, True, False)"},
        {"-ignorecolumns with -rank", "", "b", "", 0, true, "(\"''\", {'yes': 0, 'no': 1}, False, True)"},
        {"-ignoreclasses", "", "", "x", -1, true, "(\"''\", {'yes': 0, 'no': 1}, True, False)"},
        {"nothing to preprocess", "", "", "", -1, false, "(\"''\", '{}', False, False)"},
        {"ranking dropped a column", "", "", "", 0, false, "(\"''\", '{}', False, True)"},
        {"ranking dropped a column, -target", "T", "", "", 0, false, "(\"'T'\", '{}', True, False)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.run);
        run_.group<options::TableOptions>().target = c.target;
        run_.group<options::TableOptions>().ignorecolumns = c.ignorecolumns;
        run_.ignorecolumns = option_list(c.ignorecolumns);  // as the cleaning step left them
        run_.group<options::TableOptions>().ignorelabels = c.ignorelabels;
        run_.group<options::TableOptions>().attributerank = c.attributerank;
        run_.remapping = c.remapped ? core::py::literal_eval("{'yes': 0, 'no': 1}") : Value(core::Dict{});
        run_.n_attrs = 3;  // the ranked training table keeps two of the cleaned table's three attributes
        const Value vars = context();
        EXPECT_EQ(core::py::repr(Value::tuple({vars["target"], vars["mapping"], vars["preprocess_required"],
                                               vars["preprocess_in_clean"]})),
                  c.expect);
    }
}

TEST_F(DriverPredictorSteps, TheOrdinaryRoadWritesTheStubOnly) {
    run_.predictor_vars = context();
    write_predictor_files(run_);
    const std::string stub = dir_.read("stub123.py");
    EXPECT_TRUE(stub.starts_with("#!/usr/bin/env python3\n"));
    EXPECT_TRUE(stub.ends_with("\n"));
    // The stub takes a -cleanfile option and has no "Output of" heading; the final program in the
    // next test is the reverse on both points.
    EXPECT_NE(stub.find("add_argument('-cleanfile'"), std::string::npos);
    EXPECT_EQ(stub.find("# Output of Quvenor"), std::string::npos);
    EXPECT_EQ(folder_listing(), "stub123.py ");
    EXPECT_EQ(run_.predictor_vars["add_cleanfile_flag"], Value(true));
}

TEST_F(DriverPredictorSteps, WithoutValidationTheProgramReplacesTheOutputWhole) {
    // The old file is long and has mode 0700, so that leftover content or an inherited mode would
    // show.
    dir_.write("a.py", std::string(200000, '#'));
    ::chmod(dir_.file("a.py").c_str(), 0700);
    // The mode expected below depends on the process's mask, so it is pinned for the write and
    // then put back.
    const mode_t old_mask = ::umask(022);
    run_.group<options::BuildOptions>().novalidation = true;
    run_.predictor_vars = context();
    write_predictor_files(run_);
    ::umask(old_mask);

    const std::string program = dir_.read("a.py");
    EXPECT_TRUE(program.starts_with("#!/usr/bin/env python3\n#\n\n#\n# Output of Quvenor "));
    EXPECT_EQ(program.find("-cleanfile"), std::string::npos);
    EXPECT_NE(program.find("# Invocation: "), std::string::npos);
    EXPECT_NE(program.find("# This source code requires Python 3.\n#\n\n\nimport sys"), std::string::npos);
    // Parsing proves that the program is valid Python without running it.
    EXPECT_EQ(quvenor::testing::python("import ast, sys; ast.parse(sys.stdin.read()); print('ok')", program), "ok\n");
    struct stat st{};
    ASSERT_EQ(::stat(dir_.file("a.py").c_str(), &st), 0);
    // A new file gets 0666 without the bits of the mask 022, which is 0644; the 0700 of the
    // replaced file is not carried over.
    EXPECT_EQ(st.st_mode & 07777, 0644U);
    EXPECT_EQ(folder_listing(), "a.py ");
}

TEST_F(DriverPredictorSteps, AProgramThatCannotBeWrittenLeavesNothingBehind) {
    run_.group<options::BuildOptions>().novalidation = true;
    run_.outputfile = "nodir/a.py";
    run_.predictor_vars = context();
    try {
        write_predictor_files(run_);
        FAIL() << "no failure";
    } catch (const core::OSError& e) {
        EXPECT_EQ(e.kind(), "FileNotFoundError");
        // The error names the output the user asked for, whatever file the step tried to open.
        EXPECT_STREQ(e.what(), "[Errno 2] No such file or directory: 'nodir/a.py'");
    }
    EXPECT_EQ(folder_listing(), "");

    // A context the template refuses: the earlier program stays as it was.
    dir_.write("a.py", "old\n");
    run_.outputfile = "a.py";
    run_.predictor_vars = context();
    // The target is placed in the program as source text, so anything but a quoted literal is
    // refused. The refusal has to come before the output is replaced, which the unchanged "old"
    // content shows.
    run_.predictor_vars["target"] = "os.system('x')";
    EXPECT_THROW(write_predictor_files(run_), core::ValueError);
    EXPECT_EQ(dir_.read("a.py"), "old\n");
    EXPECT_EQ(folder_listing(), "a.py ");
}

TEST_F(DriverPredictorSteps, TheSystemMeterReportGetsLabelsKindTimesAndInputColumnRanking) {
    Value reply = backend_report();
    // The backend numbers the columns of the training table. Its column 1 is c, which is input
    // column 3 in column_index_map, so "1" becomes 3 in the report and the untouched ranking moves
    // to OLD_RF_attribute_ranking.
    reply["RF_attribute_ranking"] = core::json::parse("{\"0\": 0.2, \"1\": 0.8}");
    endpoint->answers["systemmeter"] = Value(core::json::dumps(reply));
    validate_predictor(run_);

    const Value report = runreport::get_session_value("system_meter");
    // The order of the keys is checked too: the backend's members keep their places, with the
    // ranking rewritten where it stood, and the five additions follow.
    Value keys = Value::list();
    for (const auto& [key, value] : reply.as_dict()) keys.append(key);
    for (const char* key : {"confusion_matrix_labels", "system_type", "start_time", "end_time", "OLD_RF_attribute_ranking"})
        keys.append(key);
    Value report_keys = Value::list();
    for (const auto& [key, value] : report.as_dict()) report_keys.append(key);
    EXPECT_EQ(report_keys, keys);
    EXPECT_EQ(core::py::repr(Value::tuple({report["RF_attribute_ranking"], report["OLD_RF_attribute_ranking"],
                                           report["confusion_matrix_labels"], report["system_type"]})),
              "({0: 0.2, 3: 0.8}, {'0': 0.2, '1': 0.8}, ['yes', 'no'], 'Binary classifier')");
    // The converted keys are integers in memory and become texts again when written as JSON.
    EXPECT_EQ(core::json::dumps(report["RF_attribute_ranking"]), "{\"0\": 0.2, \"3\": 0.8}");
    EXPECT_LE(report["start_time"].as_float(), report["end_time"].as_float());
    // The whole list is compared, so an extra call would fail the test. The stub has to be
    // uploaded before the system meter is asked to run it.
    EXPECT_EQ(events, (testing::Events{"upload stub123.py", "token",
                                       "systemmeter('T', 'stub123.py', 'model.pt', 'clean123.csv', True, -1)"}));
    EXPECT_NE(run_.systemmeter.find("Predictor:"), std::string::npos);
}

// Two counts are involved: the run's n_classes decides between binary and many-way, but the number
// printed is the report's. So 2 against 3 gives "Binary classifier" and 4 against 3 gives "3-way
// classifier". A ranking is kept aside when it has entries, not when it is empty or absent.
TEST_F(DriverPredictorSteps, TheKindOfClassifierTestsTheRunsCountAndWritesTheReports) {
    struct Case {
        std::int64_t n_classes;
        const char* changes;  // JSON members replacing the backend's; null removes one
        const char* expect;   // system_type, whether the backend's ranking was kept aside
    } cases[] = {
        {2, "{\"classes\": 3}", "('Binary classifier', True)"},
        {3, "{\"classes\": 3, \"RF_attribute_ranking\": {\"0\": 1.0}}", "('3-way classifier', True)"},
        {4, "{\"classes\": 3, \"RF_attribute_ranking\": {}}", "('3-way classifier', False)"},
        {3, "{\"classes\": 3, \"RF_attribute_ranking\": null}", "('3-way classifier', False)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.changes);
        const runreport::FreshRunReport own_report;  // the session merges a second system_meter into the first
        run_.n_classes = c.n_classes;
        Value reply = backend_report();
        const Value changes = core::json::parse(c.changes);
        for (const auto& [key, value] : changes.as_dict()) {
            if (value.is_none()) reply.as_dict().erase(key);  // as a DT model's report
            else reply[key] = value;
        }
        endpoint->answers["systemmeter"] = Value(core::json::dumps(reply));
        validate_predictor(run_);
        const Value report = runreport::get_session_value("system_meter");
        EXPECT_EQ(core::py::repr(Value::tuple({report["system_type"], Value(report.contains("OLD_RF_attribute_ranking"))})),
                  c.expect);
    }
}

TEST_F(DriverPredictorSteps, AReplyThatIsNotJsonIsRecordedAndTheRunGoesOn) {
    endpoint->answers["systemmeter"] = Value("Traceback (most recent call last): junk");
    validate_predictor(run_);
    // The code is recorded without ending the run: validate_predictor returns, and the session
    // holds an empty dict rather than nothing.
    EXPECT_EQ(runreport::get_critical_exit_code(), Value(75));
    EXPECT_EQ(runreport::get_session_value("system_meter"), Value(core::Dict{}));
    bool recorded = false;
    for (const runreport::Message& m : runreport::messages())
        recorded |= m.mtype() == "ERROR" && m.blurb() == "systemmeter json decode fail";
    EXPECT_TRUE(recorded);
}

TEST_F(DriverPredictorSteps, AReportTheDriverCannotCompleteIsAFailure) {
    // The first reply has no "classes". In the second, column 2 is the label's place in a training
    // table with attributes 0 and 1, and in the third the column is not a number.
    for (const char* reply : {"{\"instance_count\": 4}", "{\"classes\": 2, \"RF_attribute_ranking\": {\"2\": 1.0}}",
                              "{\"classes\": 2, \"RF_attribute_ranking\": {\"x\": 1.0}}"}) {
        SCOPED_TRACE(reply);
        endpoint->answers["systemmeter"] = Value(reply);
        EXPECT_THROW(validate_predictor(run_), core::Error);
        // Nothing is recorded before the report is complete, in contrast to the empty dict stored
        // for a reply that is not JSON. That also lets the three replies share one run report.
        EXPECT_TRUE(runreport::get_session_value("system_meter").is_none());
    }
}

}  // namespace
}  // namespace quvenor::frontend::driver
