// The run's opening end to end: stops of the output names and of the connection with their
// statuses and texts, the account commands, and the test host's roads of a machine without the
// local backend, its libraries or the HTTP client.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/pytext.hpp"
#include "e2e/driver/driver_run.hpp"
#include "support/sanitizers.hpp"

namespace quvenor::testing::driver_e2e {
namespace {

using Lines = std::vector<std::string>;

// The closing message's level, as the run wrapper records it.
std::string closing(const core::Value& report) {
    const core::Value& last = report["messages"].as_list().back();
    return last["blurb"].as_str() + " " + core::py::str(last["level"]);
}

TEST(DriverE2eSpine, OutputNameStops) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> existing;  // files made before the run
        int status;
        const char* critical;
    } cases[] = {
        {"csv output", {"-o", "x.csv"}, {}, 46,
         "46 Error: To prevent potential loss of data, quvenor will not create files ending with csv."},
        {"csv suffix without a dot", {"-o", "outcsv"}, {}, 46,
         "46 Error: To prevent potential loss of data, quvenor will not create files ending with csv."},
        {"existing output, no terminal", {}, {"a.py"}, 47, "47 Error: User abort (overwriting output file)."},
        {"onnx keeps -o's name for the question", {"-onnx"}, {"a.py"}, 48,
         "48 Error: User abort (overwriting output file)."},
    };
    for (const auto& c : cases) {
        Sandbox box;
        box.write("t.csv", T_CSV);
        for (const auto& name : c.existing) box.write(name, "keep\n");
        std::vector<std::string> args{"t.csv", "-json", "r.json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = box.run(args);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
        const core::Value report = box.report();
        EXPECT_EQ(criticals(report), Lines{c.critical}) << c.name;
        EXPECT_EQ(closing(report), "quvenor exiting " + std::to_string(c.status)) << c.name;
        for (const auto& name : c.existing) EXPECT_EQ(box.read(name), "keep\n") << c.name;
        // Without a terminal the question is answered no without being shown.
        EXPECT_EQ(r.out.find("OK? [y/N]"), std::string::npos) << c.name << "\n" << r.out;
        EXPECT_EQ(box.tmpdir_entries(), Lines{}) << c.name;
    }
}

// An interpreter without scikit-learn runs a local compilation, and is asked for numpy once:
// the library check and the predictor's warning share the answer.
TEST(DriverE2eSpine, ALocalRunAsksForNumpyOnceAndNeverForScikitLearn) {
    Sandbox box;
    box.write("f.csv", f_csv());
    const std::filesystem::path bin = box.home() / "bin";
    std::filesystem::create_directory(bin);
    const std::string asked = (box.home() / "asked").string();
    const std::string python = (bin / "python3").string();
    core::files::write_file_atomic(python,
                                   "#!/bin/sh\n[ \"$1\" = -c ] && echo \"$2\" >> '" + asked +
                                       "'\n[ \"$2\" = 'import sklearn' ] && exit 1\nexec /usr/bin/python3 \"$@\"\n",
                                   0755);
    RunOptions options;
    options.env["PATH"] = bin.string() + ":/usr/bin:/bin";
    const RunResult r = box.run({"f.csv", "-target", "T", "-measureonly", "-json", "r.json"}, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(criticals(box.report()), Lines{});
    const Lines questions = lines_of(core::files::read_file(asked));
    EXPECT_EQ(std::count(questions.begin(), questions.end(), "import numpy"), 1) << core::files::read_file(asked);
    EXPECT_EQ(std::count(questions.begin(), questions.end(), "import sklearn"), 0);
}

// A report that would replace the input or the predictor is refused before anything is written.
TEST(DriverE2eSpine, AJsonTargetThatIsAnInputOrTheOutputIsRefused) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"t.csv", "-target", "T", "-y", "-json", "t.csv"}, "json file <t.csv> cannot be written, it is the input file t.csv."},
        {{"t.csv", "-target", "T", "-y", "-json", "./t.csv"}, "json file <./t.csv> cannot be written, it is the input file t.csv."},
        {{"t.csv", "-target", "T", "-o", "x.py", "-json", "x.py"}, "json file <x.py> cannot be written, it is the output file x.py."},
    };
    for (const auto& c : cases) {
        Sandbox box;
        box.write("t.csv", T_CSV);
        const RunResult r = box.run(c.args);
        EXPECT_EQ(r.status, 63) << r.out << r.err;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_EQ(box.read("t.csv"), T_CSV);
        EXPECT_EQ(box.files(), Lines{"t.csv"});
    }
}

// Limits of the machine are no missing libraries: with 12, 15 or 20 open files at most, the
// library check either answers or fails naming why, the run never asks to install what is there,
// never says that python3 is missing, and the exit code it prints is the status it ends with.
TEST(DriverE2eSpine, AFileLimitIsNoMissingLibrary) {
    if (kSanitizerRuntime) GTEST_SKIP() << "the sanitizers' runtime needs open files of its own";
    for (const char* limit : {"12", "15", "20"}) {
        SCOPED_TRACE(limit);
        Sandbox box;
        box.write("f.csv", f_csv());
        RunOptions options;
        options.launcher = {"/bin/sh", "-c", "ulimit -n " + std::string(limit) + " && exec \"$@\"", "sh"};
        const RunResult r = box.run({"f.csv", "-target", "T", "-measureonly"}, options);
        EXPECT_NE(r.status, 37) << r.out << r.err;
        EXPECT_EQ(r.out.find("pip install"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("We recommend to have Python3"), std::string::npos) << r.out;
        if (r.status != 0) {
            EXPECT_NE((r.out + r.err).find("Too many open files"), std::string::npos) << r.out << r.err;
            std::smatch printed;
            ASSERT_TRUE(std::regex_search(r.out, printed, std::regex(R"(Exit code:\s+(-?\d+))"))) << r.out;
            EXPECT_EQ((std::stoi(printed[1]) % 256 + 256) % 256, r.status) << r.out << r.err;
        }
    }
}

// A TMPDIR that does not exist: the temporary folder is chosen as Python's tempfile chooses it.
TEST(DriverE2eSpine, ALocalRunWithoutItsTmpdirUsesTheNextTemporaryFolder) {
    Sandbox box;
    box.write("f.csv", f_csv());
    RunOptions options;
    options.env["TMPDIR"] = (box.tmpdir() / "gone").string();
    const RunResult r = box.run({"f.csv", "-target", "T", "-measureonly", "-json", "r.json"}, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(criticals(box.report()), Lines{});
}

TEST(DriverE2eSpine, SessionValuesOfTheOpening) {
    Sandbox box;
    box.write("t.csv", T_CSV);
    const RunResult r = box.run({"t.csv", "-o", "x.csv", "-json", "r.json"});
    ASSERT_EQ(r.status, 46) << r.out << r.err;
    const core::Value report = box.report();
    EXPECT_EQ(core::py::repr(report["command"]), "['t.csv', '-o', 'x.csv', '-json', 'r.json']");
    const core::Value& session = report["session"];
    EXPECT_EQ(session["server"], core::Value("localhost"));
    EXPECT_TRUE(session["zmk_version"].is_str());
    EXPECT_EQ(session["compiled_as"], core::Value(" (local execution)"));
    EXPECT_EQ(session["ostrelle_version_min"], core::Value("0.991"));
    EXPECT_EQ(session["ostrelle_version_max"], core::Value("1.0"));
    // The login's key file stays; nothing else was written.
    EXPECT_EQ(box.files(), (Lines{".ostrelle.key", "r.json", "t.csv"}));
}

TEST(DriverE2eSpine, UnreachableServiceEndsLocalRunWith38AfterTheBasicReport) {
    Sandbox box;
    box.write("t.csv", T_CSV);
    const RunResult r = box.run({"t.csv", "-server", "127.0.0.2", "-json", "r.json"});
    EXPECT_EQ(r.status, 38) << r.out << r.err;
    EXPECT_NE(r.out.find("Command:"), std::string::npos) << r.out;
    EXPECT_EQ(criticals(box.report()), Lines{"38 Error: Could not authorize."});
    EXPECT_EQ(box.tmpdir_entries(), Lines{});
}

TEST(DriverE2eSpine, AccountCommandsOfALocalRun) {
    Sandbox box;
    const std::string demo = "demo@quvenor.invalid";
    RunResult r = box.run({"LOGIN", demo, "quvenor-demo", "-json", "r.json"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    core::Value report = box.report();
    EXPECT_EQ(core::py::repr(report["command"]), "['LOGIN', '" + demo + "', '-json', 'r.json']");
    EXPECT_NE(core::py::repr(report["messages"]).find("'User logged in.'"), std::string::npos);

    r = box.run({"logout", "-json", "r.json", "-y"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    for (const char* command : {"TERMINATE", "wipe"}) {
        r = box.run({command, "-server", "127.0.0.2", "-json", "r.json", "-y"});
        EXPECT_EQ(r.status, 0) << command << r.out << r.err;
        EXPECT_EQ(criticals(box.report()), Lines{"0 Error: Cloud commands not available on local run."});
    }
    EXPECT_EQ(box.tmpdir_entries(), Lines{});
}

// A stored key that the service refuses, as after a password change elsewhere: a run without a
// terminal to log in at names the key file and how to clear it, and keeps it; after LOGOUT the
// next run logs in.
TEST(DriverE2eSpine, AStoredKeyTheServiceRefusesIsNamedWithHowToClearIt) {
    Sandbox box;
    box.write("t.csv", T_CSV);
    // A run that logs in and stops at its output name (46) leaves the login's key file.
    const Lines run = {"t.csv", "-o", "x.csv", "-y", "-json", "r.json"};
    ASSERT_EQ(box.run(run).status, 46);
    const RunResult refused_token = box.python(
        {"-c", "import json\nkey = json.load(open('.ostrelle.key'))\nkey['token'] = '0' * 64\n"
               "json.dump(key, open('.ostrelle.key', 'w'))\n"});
    ASSERT_EQ(refused_token.status, 0) << refused_token.err;
    const std::string key = box.read(".ostrelle.key");

    const RunResult refused = box.run(run);
    EXPECT_EQ(refused.status, 38) << refused.out << refused.err;
    EXPECT_EQ(criticals(box.report()),
              Lines{"38 Error: Could not authorize. The cloud service refused the key stored in .ostrelle.key: its "
                    "session has ended (a password change elsewhere ends every session), and there is no terminal "
                    "to log in at. Run quvenor LOGOUT to remove the stored key, then quvenor LOGIN."});
    EXPECT_EQ(box.read(".ostrelle.key"), key);

    EXPECT_EQ(box.run({"LOGOUT"}).status, 0);
    EXPECT_FALSE(box.exists(".ostrelle.key"));
    EXPECT_EQ(box.run(run).status, 46);
}

TEST(DriverE2eSpine, TestHostRoadsOfAMachineWithoutWhatAModeNeeds) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::vector<std::string> args;
        int status;
        Lines messages;  // the errors and criticals, in order
        bool basic_report;
    } cases[] = {
        {"no local backend",
         {{"QUVENOR_TESTHOST_CANLOCAL", "0"}},
         {"--runlocalonly"},
         36,
         {"36 Error: This version of the compiler needs to utilize the cloud. Please contact Quvenor's support for "
          "further assistance."},
         true},
        {"libraries missing, pip present",
         {{"QUVENOR_TESTHOST_MISSINGLIBS", "numpy torch"}, {"QUVENOR_TESTHOST_HASPIP", "1"}},
         {},
         37,
         {"ERROR Please run the following command:", "ERROR python3 -m pip install numpy torch",
          "37 Error: Cannot run locally until all required libraries are installed."},
         false},
        {"torch missing, no pip",
         {{"QUVENOR_TESTHOST_MISSINGLIBS", "torch"}, {"QUVENOR_TESTHOST_HASPIP", "0"}},
         {},
         37,
         {"ERROR The following libraries are missing:torch",
          "ERROR Please install them using your favorite Python3 package manager.",
          "ERROR We recommend pip: https://pip.pypa.io/en/stable/installation/",
          "37 Error: Cannot run locally until all required libraries are installed."},
         false},
        {"executable ending in .py",
         {{"QUVENOR_TESTHOST_CANEXE", "1"}},
         {"-l", "exe", "-o", "tool.py"},
         45,
         {"45 Error: Executable file cannot end in .py."},
         false},
        {"cloud road without the HTTP client",
         {{"QUVENOR_TESTHOST_CANLOCAL", "0"}, {"QUVENOR_TESTHOST_CANREMOTE", "0"}},
         {},
         39,
         {"39 Error: Missing library. Please install the 'requests' library. See: "
          "https://requests.readthedocs.io/en/latest/user/install/"},
         false},
        {"cloud road, service unreachable",
         {{"QUVENOR_TESTHOST_CANLOCAL", "0"}},
         {"-server", "127.0.0.2", "-port", "8081"},
         42,
         {"42 Error: Unable to connect to cloud service https://127.0.0.2:8081"},
         false},
    };
    for (const auto& c : cases) {
        Sandbox box;
        box.write("t.csv", T_CSV);
        std::vector<std::string> args{"t.csv", "-json", "r.json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunOptions options;
        options.env = c.env;
        options.testhost = true;
        const RunResult r = box.run(args, options);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
        Lines messages;
        const core::Value report = box.report();
        for (const core::Value& m : report["messages"].as_list()) {
            const std::string& type = m["mtype"].as_str();
            if (type == "ERROR") messages.push_back("ERROR " + m["blurb"].as_str());
            if (type == "CRITICAL") messages.push_back(core::py::str(m["level"]) + " " + m["blurb"].as_str());
        }
        EXPECT_EQ(messages, c.messages) << c.name;
        EXPECT_EQ(r.out.find("Command:") != std::string::npos, c.basic_report) << c.name << "\n" << r.out;
        EXPECT_EQ(box.tmpdir_entries(), Lines{}) << c.name;
    }
}

}  // namespace
}  // namespace quvenor::testing::driver_e2e
