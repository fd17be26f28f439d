// The model build and the run's last steps end to end: the refused ONNX requests, the bias meter,
// an output folder that does not exist, Ctrl-C or SIGTERM while the attributes are ranked, the
// table is measured or the classifier is built, and packaging through the test host's recording
// packager.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "e2e/driver/driver_run.hpp"

namespace quvenor::testing::driver_e2e {
namespace {

using Lines = std::vector<std::string>;
using ::testing::HasSubstr;
using ::testing::Not;

const Lines kTrain = {"f.csv", "-target", "T", "-ignorecolumns", "b", "-y", "-json", "r.json"};

TEST(DriverE2eBuild, OnnxIsRefusedForTrees) {
    const struct {
        const char* kind;
        int status;
        const char* critical;
    } cases[] = {{"DT", 52, "52 Error: ONNX cannot model decision trees. Specify -f NN."},
                 {"RF", 65, "65 ONNX not supported for XGBoost models currently"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        Sandbox box;
        box.write("f.csv", f_csv());
        const RunResult r = box.run(with(kTrain, {"-f", c.kind, "-onnx"}));
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        const core::Value report = box.report();
        EXPECT_EQ(criticals(report), Lines{c.critical});
        EXPECT_EQ(report["messages"].as_list().back()["blurb"], core::Value("quvenor exiting"));
        EXPECT_FALSE(box.exists("a.onnx"));
        EXPECT_EQ(run_temporaries(box), Lines{});
        EXPECT_EQ(box.tmpdir_entries(), Lines{});
    }
}

// Both model kinds that write a program, with and without validation: the same model measures the
// same bias on both roads, and the run leaves nothing of its own behind.
TEST(DriverE2eBuild, BiasMeterIsRecordedAndShownOnBothRoads) {
    for (const char* kind : {"DT", "RF"}) {
        std::string first;
        for (const Lines& road : {Lines{"-biasmeter"}, Lines{"-biasmeter", "-novalidation"}}) {
            SCOPED_TRACE(std::string(kind) + " " + road.back());
            Sandbox box;
            box.write("f.csv", f_csv());
            const RunResult r = box.run(with(kTrain, with({"-f", kind}, road)));
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            const core::Value report = box.report();
            const core::Value bias = report["session"]["bias_meter"];
            ASSERT_TRUE(bias.is_dict()) << core::py::repr(report["messages"]);
            Lines keys;
            for (const auto& [key, value] : bias.as_dict().items()) keys.push_back(key.as_str());
            EXPECT_EQ(keys, (Lines{"model_bias", "towards_class", "away_from_class"}));
            for (const core::Value& m : report["messages"].as_list()) EXPECT_NE(m["mtype"], core::Value("ERROR")) << m["blurb"].as_str();
            if (first.empty()) first = core::py::repr(bias);
            EXPECT_EQ(core::py::repr(bias), first);
            EXPECT_THAT(r.out, HasSubstr("Model bias:"));
            EXPECT_TRUE(box.exists("a.py"));
            EXPECT_EQ(run_temporaries(box), Lines{});
            EXPECT_EQ(box.tmpdir_entries(), Lines{});
        }
    }
}

TEST(DriverE2eBuild, RigorousBuildsWriteProgramsThatValidate) {
    for (const char* kind : {"DT", "RF"}) {
        SCOPED_TRACE(kind);
        Sandbox box;
        box.write("f.csv", f_csv());
        const RunResult r = box.run(with(kTrain, {"-f", kind, "-e", "3"}));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const core::Value meter = box.report()["session"]["system_meter"];
        ASSERT_TRUE(meter.contains("instance_count")) << core::py::repr(meter);
        const RunResult validation = box.python({"a.py", "f.csv", "-validate", "-json"});
        ASSERT_EQ(validation.status, 0) << validation.err;
        EXPECT_EQ(core::json::parse(validation.out)["instance_count"], meter["instance_count"]);
        EXPECT_EQ(run_temporaries(box), Lines{});
        EXPECT_EQ(box.tmpdir_entries(), Lines{});
    }
}

// 185 names, 22 classes, each name's label drawn at random, 45 rows of every name: the data meter
// expects every validation row right, but the capacities give the boosted trees depth 2 and a
// learning rate of almost 1, so the validation error soon grows again and the trees stop at their
// best round, whether the names are text (CRC-32 codes) or integer codes.
TEST(DriverE2eBuild, BoostedTreesOnManyClassesStopAtTheirBestRound) {
    Sandbox box;
    box.write("tables.py", R"(import numpy as np
rs = np.random.RandomState(1)
label_of = rs.randint(0, 22, size=185)
rows = [(n, label_of[n]) for n in range(185) for _ in range(45)]
order = rs.permutation(len(rows))
for name, code in (("text.csv", "name%03d"), ("codes.csv", "%d")):
    with open(name, "w") as f:
        f.write("name,label\n" + "".join((code + ",c%02d\n") % rows[i] for i in order))
)");
    ASSERT_EQ(box.python({"tables.py"}).status, 0);
    const struct {
        const char* table;
        const char* validation;
    } cases[] = {{"text.csv", "558/837"}, {"codes.csv", "618/837"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        RunOptions options;
        options.env["ZMKDEBUG"] = "INFO";
        const RunResult r = box.run({c.table, "-target", "label", "-y", "-json", "r.json"}, options);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const core::Value session = box.report()["session"];
        EXPECT_EQ(session["datameter"]["classes"], core::Value(22));
        EXPECT_EQ(session["datameter"]["learnability"]["expected_val_accuracy"]["random_forest"], core::Value(1.0));
        for (const char* record : {"INFO Max Tree Depth Allowed: 2\n", "INFO Max Ensemble Size Allowed: 2200\n",
                                   "INFO Learning Rate: 0.9997\n", "INFO Actual Best Tree Limit: 6\n"})
            EXPECT_THAT(r.err, HasSubstr(record));
        // Ten rounds after the best one, and no more.
        EXPECT_THAT(r.err, HasSubstr("INFO [15]\teval-merror:"));
        EXPECT_THAT(r.err, Not(HasSubstr("INFO [16]\t")));
        const core::Value meter = session["system_meter"];
        EXPECT_EQ(core::py::str(meter["validation_number_correct"]) + "/" + core::py::str(meter["val_instance_count"]),
                  c.validation);
    }
}

// Under a mask of one processor (taskset -c 0) every job's pools have one worker, and the compile
// writes the same program and the same report, times aside, as without the mask.
TEST(DriverE2eBuild, UnderAMaskOfOneProcessorThePoolsHaveOneWorkerAndTheOutputsStay) {
    // The program's text without its clock line, then the run report's values one a line, its
    // times masked.
    const auto outputs = [](const Sandbox& box) {
        std::string text;
        for (const std::string& line : lines_of(box.read("a.py")))
            if (!line.starts_with("# Total compiler execution time:")) text += line + "\n";
        const std::function<void(const core::Value&, const std::string&)> flat = [&](const core::Value& value,
                                                                                     const std::string& path) {
            if (!value.is_dict()) {
                text += path + " " + (path.ends_with("_time") ? "*" : core::py::repr(value)) + "\n";
                return;
            }
            for (const auto& [key, item] : value.as_dict().items()) flat(item, path + "/" + core::py::str(key));
        };
        flat(box.report(), "");
        return text;
    };
    for (const char* kind : {"RF", "DT"}) {
        SCOPED_TRACE(kind);
        Sandbox whole, masked;
        RunOptions options;
        options.env["ZMKDEBUG"] = "DEBUG";
        for (const Sandbox* box : {&whole, &masked}) box->write("f.csv", f_csv());
        const RunResult plain = whole.run(with(kTrain, {"-f", kind, "-rank"}), options);
        ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
        options.launcher = {"taskset", "-c", "0"};
        const RunResult one = masked.run(with(kTrain, {"-f", kind, "-rank"}), options);
        ASSERT_EQ(one.status, 0) << one.out << one.err;
        EXPECT_THAT(one.err, HasSubstr("DEBUG Processors for the pools: 1\n"));
        EXPECT_THAT(one.err, Not(HasSubstr("DEBUG Processors for the pools: 2")));
        EXPECT_EQ(outputs(masked), outputs(whole));
    }
}

TEST(DriverE2eBuild, AFinalProgramThatCannotBeWrittenEndsWith231) {
    Sandbox box;
    box.write("f.csv", f_csv());
    const RunResult r = box.run(with(kTrain, {"-f", "DT", "-o", "nodir/a.py"}));
    EXPECT_EQ(r.status, 231) << r.out << r.err;
    EXPECT_EQ(criticals(box.report()), Lines{"999 Error [Errno 2] No such file or directory: 'nodir/a.py'"});
    EXPECT_EQ(run_temporaries(box), Lines{});
    EXPECT_EQ(box.tmpdir_entries(), Lines{});
}

TEST(DriverE2eBuild, CtrlCInAnyWaitOfTheRunsWorkAbortsAndLeavesNothing) {
    // SIGTERM (from timeout, a batch scheduler, a service manager) ends the run the same way, and
    // the process then ends by that signal, as a shell expects (status 143).
    const struct {
        const char* shown;  // the spinner on screen when the signal comes
        Lines options;
        int signum;
    } cases[] = {{"Ranking attributes...", {"-rank"}, SIGINT},
                 {"Pre-training measurements...", {}, SIGINT},
                 {"Building classifier...", {}, SIGINT},
                 {"Pre-training measurements...", {}, SIGTERM},
                 {"Building classifier...", {}, SIGTERM}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.shown) + " " + ::strsignal(c.signum));
        Sandbox box;
        box.write("f.csv", f_csv());
        const std::string output = (box.tmpdir().parent_path() / "output.txt").string();
        const int pid = box.start(with(kTrain, c.options), output);

        auto printed = [&] { return core::files::read_file(output); };
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (printed().find(c.shown) == std::string::npos && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_THAT(printed(), HasSubstr(c.shown));
        ::kill(pid, c.signum);
        int wstatus = 0;
        ::waitpid(pid, &wstatus, 0);
        const core::Value report = box.report();
        const core::Value& closing = report["messages"].as_list().back();
        if (c.signum == SIGINT) {
            ASSERT_TRUE(WIFEXITED(wstatus)) << printed();
            EXPECT_EQ(WEXITSTATUS(wstatus), 253) << printed();
            EXPECT_EQ(criticals(report), Lines{"-3 CTRL-C: aborting."});
            EXPECT_EQ(core::py::str(closing["level"]) + " " + closing["blurb"].as_str(), "-3 quvenor exiting");
        } else {
            ASSERT_TRUE(WIFSIGNALED(wstatus)) << printed();
            EXPECT_EQ(WTERMSIG(wstatus), SIGTERM) << printed();
            EXPECT_EQ(criticals(report), Lines{"143 SIGTERM: aborting."});
            EXPECT_EQ(core::py::str(closing["level"]) + " " + closing["blurb"].as_str(), "143 quvenor exiting");
            EXPECT_EQ(report["session"]["exit_code"], core::Value(143));
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_EQ(run_temporaries(box), Lines{});
        EXPECT_EQ(box.tmpdir_entries(), Lines{});
        EXPECT_FALSE(box.exists("a.py"));
    }
}

TEST(DriverE2eBuild, PackagingThroughTheRecordingPackager) {
    Sandbox box;
    box.write("f.csv", f_csv());
    for (const char* optional : {"icon.ico", "icon.icns", "Info.plist", "Manifest.xml"}) box.write(optional, "");
    const std::string log = (box.tmpdir().parent_path() / "packager.log").string();
    RunOptions host;
    host.env = {{"QUVENOR_TESTHOST_CANEXE", "1"}, {"QUVENOR_TESTHOST_PACKAGER_LOG", log}};
    host.testhost = true;
    const RunResult r = box.run(with(kTrain, {"-f", "DT", "-l", "exe", "-o", "tool"}), host);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Lines lines = lines_of(core::files::read_file(log));
    ASSERT_GE(lines.size(), 14u);
    EXPECT_EQ(lines[0], "folder " + box.cwd().string());
    const std::string workpath = lines[3].substr(std::string("arg --workpath=").size());
    EXPECT_EQ(std::filesystem::path(workpath).parent_path(), box.tmpdir());
    const Lines arguments(lines.begin() + 1, lines.begin() + 14);
    EXPECT_EQ(arguments, (Lines{"arg --name=tool", "arg --onefile", "arg --workpath=" + workpath, "arg --strip", "arg -y",
                                "arg --clean", "arg --log-level=WARN", "arg --distpath=./", "arg tool.py",
                                "arg -i=icon.ico", "arg -i=icon.icns", "arg --osx-bundle-identifier=Info.plist",
                                "arg -m=Manifest.xml"}));
    EXPECT_TRUE(box.exists("tool.py"));
    EXPECT_EQ(box.tmpdir_entries(), Lines{});

    // Without -o the executable is a.out beside a.py; a .py name cannot name the executable.
    const std::string default_log = (box.tmpdir().parent_path() / "default.log").string();
    host.env["QUVENOR_TESTHOST_PACKAGER_LOG"] = default_log;
    const RunResult plain = box.run(with(kTrain, {"-f", "DT", "-l", "exe"}), host);
    ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
    const Lines default_lines = lines_of(core::files::read_file(default_log));
    ASSERT_GE(default_lines.size(), 10u);
    EXPECT_EQ(default_lines[1], "arg --name=a.out");
    EXPECT_EQ(default_lines[9], "arg a.py");
    EXPECT_EQ(box.run(with(kTrain, {"-f", "DT", "-l", "exe", "-o", "tool.py"}), host).status, 45);

    // A failing packager is a failure of the run.
    host.env["QUVENOR_TESTHOST_PACKAGER_STATUS"] = "1";
    const RunResult failed = box.run(with(kTrain, {"-f", "DT", "-l", "exe", "-o", "other"}), host);
    EXPECT_EQ(failed.status, 231) << failed.out << failed.err;
    EXPECT_EQ(criticals(box.report()), Lines{"999 Error the packager PyInstaller ended with status 1"});
}

}  // namespace
}  // namespace quvenor::testing::driver_e2e
