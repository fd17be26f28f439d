// The run's last steps on a filled run state: the final program (header, quoted measurement text,
// no -cleanfile) written whole or not at all, the bias meter's reply recorded or refused, and the
// packager's argument list with its optional files and the clean-up after it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/pytext.hpp"
#include "frontend/args_bias.hpp"
#include "frontend/args_build.hpp"
#include "frontend/args_report.hpp"
#include "frontend/driver/local_session.hpp"
#include "frontend/driver/steps.hpp"
#include "frontend/spinner.hpp"
#include "reporting/reporting.hpp"
#include "runreport/run_report.hpp"
#include "runreport/session.hpp"
#include "support/python_oracle.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::frontend::driver {
namespace {

namespace fs = std::filesystem;
using core::Value;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Events;

// A two-class threshold classifier's context as the predictor steps leave it.
const char* const kContext =
    "{'header_str': '', 'system_meter_str': '', 'add_cleanfile_flag': True, 'model_type': \"'DT'\", "
    "'trainfile': ['t.csv'], 'mapping': {'no': 0, 'yes': 1}, 'ignore_labels': [], 'ignore_cols': [], "
    "'target': \"'T'\", 'target_column': 2, 'important_idxs': [0, 1], 'ignore_idxs': [], 'n_attrs': 2, "
    "'n_classes': 2, 'column_mappings': [], 'model_cap': 4, 'energy_thresholds': [1.0, 3.0, 5.0], "
    "'leaf_labels': [0, 1, 0], 'default_label': 0, 'list_of_cols_to_normalize': [], 'pcatrue': False, "
    "'whiten': False, 'start_label': 0, 'n_boosters': 0, 'w_h': [[1.0, 0.0]], 'b_h': [0.0], 'w_o': [], "
    "'b_o': [], 'pca_mean': [], 'pca_components': [], 'explained_variance': [], 'n_output_logits': 1, "
    "'preprocess_required': False, 'yes_children_dict': '', 'split_feats_dict': '', 'split_vals_dict': '', "
    "'logits_dict': '', 'preprocess_in_clean': False}";

// Runs the closing steps write_final_predictor, measure_bias and package_executable on a run state
// that SetUp fills by hand, so that no training is needed. The packager is a lambda that notes its
// arguments and leaves the files a packager would, while the backend's replies come from
// endpoint->answers and its calls are read back from events. A test changes options, replies or
// packager_status first and then calls the step, because the lambda reads them at the moment it is
// called. Results are checked in the files, the session and the run report's messages.
class DriverBuildFinal : public DriverFolderFixture {
protected:
    void SetUp() override {
        // The base set-up goes first, so the values below are laid over its state and not
        // overwritten by it.
        DriverFolderFixture::SetUp();
        Spinner::set_verbose_level(0);
        // These words come back joined by spaces in the program's invocation line.
        run.sysargs = {"quvenor", "t.csv", "-target", "T"};
        run.systemmeter = "Predictor:\n    Classifier Type:   Binary classifier";
        run.group<options::ReportOptions>().json = "r.json";
        run.outputfile = "a.py";
        // The context is Python literal text parsed into a dictionary. It starts with
        // add_cleanfile_flag True, so a test can see write_final_predictor turn it off.
        run.predictor_vars = core::py::literal_eval(kContext);
        // The lambda captures the fixture and looks up the output name when it is called, so a
        // test may set that option after SetUp.
        platform.run_packager = [this](const std::vector<std::string>& arguments, const std::string& workdir) {
            packager_calls.push_back(arguments);
            // The files below are written under relative names, so they land where the step
            // expects them only if the working folder it passes is the current one.
            EXPECT_EQ(fs::path(workdir), fs::current_path());
            // PyInstaller leaves a .spec file named after its output; writing one here gives the
            // step's clean-up something to remove.
            std::ofstream(run.group<options::ReportOptions>().output + ".spec") << "# spec\n";
            std::ofstream(run.group<options::ReportOptions>().output) << "binary";
            // The files above are written even when the status is not zero, so a failing call also
            // leaves something that the step could wrongly delete.
            return packager_status;
        };
    }

    std::vector<std::string> listing(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted before they are compared
        // with a list.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<std::vector<std::string>> packager_calls;
    // The status the packager reports; a test sets it to a nonzero value before the call to play a
    // failure.
    int packager_status = 0;
};

TEST_F(DriverBuildFinal, TheFinalProgramCarriesHeaderAndMeasurementsAndNoCleanfileOption) {
    // Backslashes and triple quotes must not end the quoted block early.
    run.systemmeter = "Predictor:\n  \\n stays, and so does \"\"\" inside\\";
    write_final_predictor(run);
    const std::string program = dir.read("a.py");
    // The check stops after the product name, so what follows on that line may change without
    // breaking the test.
    EXPECT_THAT(program, HasSubstr("\n# Output of Quvenor "));
    // The execution time differs from run to run, so only its label is compared.
    EXPECT_THAT(program, HasSubstr("\n# Invocation: quvenor t.csv -target T\n# Total compiler execution time: "));
    EXPECT_THAT(program, Not(HasSubstr("-cleanfile")));
    EXPECT_EQ(program.back(), '\n');
    // The flag is changed in the run state itself, not just in the rendered text, so later uses of
    // predictor_vars see it off as well.
    EXPECT_EQ(run.predictor_vars["add_cleanfile_flag"], Value(false));
    // Python reads the measurement text back as the program's docstring.
    const std::string docstring = testing::python(
        "import ast, sys; sys.stdout.write(ast.get_docstring(ast.parse(open('a.py').read()), clean=False))");
    // The text holds a backslash followed by n, three double quotes and a closing backslash, and
    // each must survive the quoting. With clean=False Python keeps the indentation, so the
    // comparison is exact; the two line ends are the ones that set the text off from the quotes.
    EXPECT_EQ(docstring, "\n" + run.systemmeter + "\n");
}

TEST_F(DriverBuildFinal, AFailedRenderOrWriteLeavesNoFileBehind) {
    dir.write("a.py", "old program\n");
    // The context's strings are Python source, such as "'DT'" with its inner quotes. A function
    // call in that place is refused with ValueError instead of ending up in the program.
    run.predictor_vars["model_type"] = Value("__import__('os')");
    EXPECT_THROW(write_final_predictor(run), core::ValueError);
    EXPECT_EQ(dir.read("a.py"), "old program\n");
    // The listing shows that no half-written helper file was left next to the old program.
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"a.py"});

    // Restoring the good context makes the missing folder the only possible cause of the second
    // failure.
    run.predictor_vars = core::py::literal_eval(kContext);
    run.outputfile = "nodir/a.py";
    try {
        write_final_predictor(run);
        FAIL() << "no failure";
    } catch (const core::FileNotFoundError& e) {
        // The message names the output file the user asked for, not some intermediate name used
        // while writing.
        EXPECT_STREQ(e.what(), "[Errno 2] No such file or directory: 'nodir/a.py'");
    }
}

TEST_F(DriverBuildFinal, TheBiasMetersReplyIsRecordedWhenItIsJson) {
    run.group<options::BiasOptions>().biasmeter = true;
    reporting::Reporting::set_verbosity_level(1);
    runreport::session("datameter", Value::dict({{"classes", 2}}));
    // The reply arrives as text with a line end after it, so measure_bias has to decode it before
    // it can be recorded.
    endpoint->answers["biasmeter"] = Value("{\"model_bias\": 0.25, \"towards_class\": 1, \"away_from_class\": 0}\n");
    ::testing::internal::CaptureStdout();  // the section goes to the process's standard output
    measure_bias(run);
    const std::string section = ::testing::internal::GetCapturedStdout();
    // The order matters: the program is uploaded first, then a token is fetched, then the meter is
    // called. No stub is uploaded on this road.
    EXPECT_EQ(events, (Events{"upload a.py", "token", "biasmeter('T', 'a.py', 'model.pt', 'train.csv', True)"}));
    // The session holds the decoded dictionary, not the reply's text, and the numbers keep their
    // kinds: 0.25 a float, 1 and 0 integers.
    EXPECT_EQ(core::py::repr(runreport::get_session_value("bias_meter")),
              "{'model_bias': 0.25, 'towards_class': 1, 'away_from_class': 0}");
    EXPECT_TRUE(runreport::messages().empty());
    EXPECT_THAT(section, HasSubstr("Model bias:"));
}

// Without validation no stub reached the backend: the written program goes as the run's stub.
TEST_F(DriverBuildFinal, TheNoValidationRoadSendsTheProgramAsTheStub) {
    run.group<options::BiasOptions>().biasmeter = true;
    run.group<options::BuildOptions>().novalidation = true;
    // The test names a stub but writes only a.py, so the stub's content has to come from the step.
    run.files.stubfile = "stub123.py";
    dir.write("a.py", "print('the final program')\n");
    endpoint->answers["biasmeter"] = Value("{\"model_bias\": 0.0, \"towards_class\": 0, \"away_from_class\": 0}");
    runreport::session("datameter", Value::dict({{"classes", 2}}));
    ::testing::internal::CaptureStdout();
    measure_bias(run);
    ::testing::internal::GetCapturedStdout();
    // The stub goes up before the program, and both are there before the token is fetched and the
    // meter called.
    EXPECT_EQ(events, (Events{"upload stub123.py", "upload a.py", "token",
                              "biasmeter('T', 'a.py', 'model.pt', 'train.csv', True)"}));
    // The stub is a plain copy of the final program, byte for byte.
    EXPECT_EQ(dir.read("stub123.py"), dir.read("a.py"));
}

TEST_F(DriverBuildFinal, AReplyThatIsNotJsonIsAnErrorMessageOnly) {
    run.group<options::BiasOptions>().biasmeter = true;
    endpoint->answers["biasmeter"] = Value("Traceback: junk");
    measure_bias(run);
    // ASSERT stops the test here if there is no message, since the lines below index the first
    // one.
    ASSERT_EQ(runreport::messages().size(), 1u);
    // The message is an ERROR and not a CRITICAL, so no exit code is set below and the run can go
    // on to its next step.
    EXPECT_EQ(runreport::messages()[0].mtype(), "ERROR");
    EXPECT_EQ(runreport::messages()[0].blurb(), "error decoding bias meter Traceback: junk");
    // The message carries the decoding failure itself besides its text.
    EXPECT_FALSE(runreport::messages()[0].error().is_none());
    EXPECT_TRUE(runreport::get_session_value("bias_meter").is_none());
    EXPECT_TRUE(runreport::get_critical_exit_code().is_none());

    // Clearing the events shows that with the option off the second call makes no upload, fetches
    // no token and calls no meter.
    events.clear();
    run.group<options::BiasOptions>().biasmeter = false;
    measure_bias(run);
    EXPECT_TRUE(events.empty());
}

TEST_F(DriverBuildFinal, ThePackagerGetsTheArgumentsAndItsWorkFilesGo) {
    run.group<options::ReportOptions>().language = "exe";
    run.group<options::ReportOptions>().output = "a.out";
    run.outputfile = "a.py";
    // The optional files may be empty: their presence in the current folder is what adds an
    // argument.
    dir.write("icon.ico", "");
    dir.write("Manifest.xml", "");
    package_executable(run);
    ASSERT_EQ(packager_calls.size(), 1u);
    const std::vector<std::string>& arguments = packager_calls[0];
    // Nine fixed arguments plus one for each of the two optional files give eleven; the check also
    // guards the access to arguments[2] below.
    ASSERT_EQ(arguments.size(), 11u);
    // The name of the work folder is not known beforehand, so it is cut out of the argument and
    // put back into the expected list.
    const std::string workpath = arguments[2].substr(std::string("--workpath=").size());
    EXPECT_EQ(fs::path(workpath).parent_path(), tmp.path());
    EXPECT_EQ(arguments, (std::vector<std::string>{"--name=a.out", "--onefile", "--workpath=" + workpath, "--strip",
                                                   "-y", "--clean", "--log-level=WARN", "--distpath=./", "a.py",
                                                   "-i=icon.ico", "-m=Manifest.xml"}));
    // After a success the work folder is gone from the temporary folder, and so is a.out.spec from
    // the current one.
    EXPECT_TRUE(listing(tmp.path()).empty());
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"Manifest.xml", "a.out", "icon.ico"}));

    // Every optional file, in the table's order.
    dir.write("icon.icns", "");
    dir.write("Info.plist", "");
    package_executable(run);
    // The nine fixed arguments are skipped, which leaves those for the optional files.
    const std::vector<std::string> tail(packager_calls[1].begin() + 9, packager_calls[1].end());
    // icon.ico and Manifest.xml are still there from the first half. Their arguments follow
    // neither the alphabet nor the order in which the files were written.
    EXPECT_EQ(tail, (std::vector<std::string>{"-i=icon.ico", "-i=icon.icns", "--osx-bundle-identifier=Info.plist",
                                              "-m=Manifest.xml"}));
}

TEST_F(DriverBuildFinal, AFailingPackagerIsAFailureAndKeepsItsWorkFiles) {
    run.group<options::ReportOptions>().language = "exe";
    run.group<options::ReportOptions>().output = "tool";
    run.outputfile = "tool.py";
    // The lambda still writes the output and its .spec file, so the checks below tell keeping them
    // apart from never having had them.
    packager_status = 1;
    try {
        package_executable(run);
        FAIL() << "no failure";
    } catch (const core::RuntimeError& e) {
        EXPECT_STREQ(e.what(), "the packager PyInstaller ended with status 1");
    }
    // The one entry is the work folder. The step made it, since the lambda writes nothing there,
    // and a failure leaves it in place together with tool.spec.
    EXPECT_EQ(listing(tmp.path()).size(), 1u);
    EXPECT_TRUE(fs::exists("tool.spec"));

    packager_calls.clear();
    // For a language other than exe the step returns without calling the packager, even though the
    // packager would still report failure.
    run.group<options::ReportOptions>().language = "py";
    package_executable(run);
    EXPECT_TRUE(packager_calls.empty());
}

}  // namespace
}  // namespace quvenor::frontend::driver
