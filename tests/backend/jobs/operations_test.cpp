/*
 * Runs the operations of the backend against fake commands, from the token and arguments given to
 * perform down to the words the command receives and the lines in the user's log. The token picks
 * a user, the arguments are checked and turned into a job line, and the lookup supplies the
 * function to run. Measuring operations wait for their job and answer its output, while builds
 * answer true at once and go on in the background. The fakes, the recorded arguments and the gate
 * are shared, so the fixture resets them before each test.
 */
#include "backend/jobs/backend.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "backend/jobs/operation_names.hpp"
#include "core/interrupt.hpp"
#include "fake_commands.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::jobs {
namespace {

using namespace std::string_literals;
using testing::gate;
using Nums = std::vector<NumArg>;

// Accepts "good" (user u1 in `userdir`); "odd" has a user id that must not name a file.
class TestStore : public UserStore {
public:
    // Answers with the same three keys for every token, and tells a refused one by "valid" being
    // false. The user folder is passed in, so paths in the expected job lines can be built from
    // the same string.
    explicit TestStore(std::string userdir) : userdir_(std::move(userdir)) {}
    core::Value authenticate_token(const std::string& token) const override {
        if (token == "good") return core::Value::dict({{"valid", true}, {"userid", "u1"}, {"userdir", userdir_}});
        // The log is named after the user id, so "../u1" used as it stands would land outside the
        // log folder.
        if (token == "odd") return core::Value::dict({{"valid", true}, {"userid", "../u1"}, {"userdir", userdir_}});
        return core::Value::dict({{"valid", false}, {"userid", ""}, {"userdir", ""}});
    }

private:
    std::string userdir_;
};

// Every command records its arguments, except those a test makes behave otherwise.
std::map<std::string, core::commands::CommandFn, std::less<>> special;
// Looks in the test's own commands first and falls back to the recorder, so a test names only the
// commands whose behaviour matters to it. The map's std::less<> lets it search by string_view
// without building a string.
core::commands::CommandFn lookup(std::string_view name) {
    const auto it = special.find(name);
    return it != special.end() ? it->second : testing::record;
}

// The answer is fixed at the moment this command runs: the finished count is 1 only once the held
// build has passed the gate. The test can therefore tell from the output alone in which order the
// two jobs ran.
int tells_if_build_ended(const std::vector<std::string>&, core::commands::JobIO& io) {
    io.out << (gate.finished() == 1 ? "after the build\n" : "during the build\n");
    return 0;
}

// The order of the members matters. The folder comes first because both paths are made from it,
// and the backend comes last, so it is destroyed while the folder and the log still exist.
class Operations : public ::testing::Test {
protected:
    void SetUp() override {
        gate.reset();
        // These two live outside the fixture and would otherwise carry fakes and recorded
        // arguments over from an earlier test.
        special.clear();
        testing::recorded.clear();
        // Only the log folder is made here. The files named in the job lines need not exist, since
        // the fakes do not open them.
        std::filesystem::create_directory(logdir);
        backend.set_logdir(logdir);
        backend.set_database(std::make_shared<TestStore>(userdir));
    }
    // Needed after a build, whose perform returns before its job has ended. It spins without a
    // time limit, so a held job must be let through the gate first.
    void await_idle() {
        while (backend.isBusy()) std::this_thread::yield();
    }
    // The job log with the time stamps that begin its start and end lines taken out.
    std::string log() const {
        // With multiline, ^ matches after each line break, so every stamp at the start of a line
        // goes and not just the first. Lines from a command's error stream have no stamp and stay
        // as they are.
        static const std::regex stamp("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ", std::regex::multiline);
        return std::regex_replace(dir.read("logs/u1.log"), stamp, "");
    }

    ::quvenor::testing::TempDir dir;
    const std::string userdir = dir.file("users/u1");
    const std::string logdir = dir.file("logs");
    Backend backend{lookup};
};

// Arguments are given by position; missing ones at the end, or {} in the middle, take their
// defaults. The order in the line can differ from that of the arguments: buildModel takes train,
// val, model but writes the model first. Which number drops an option depends on the operation:
// systemmeter leaves out -O for -1 but writes it for -2, while primeModel leaves it out for -2.
// splittrainval writes its -1 for -forcesplit, and the two flags of buildMEModel add no word at
// all.
TEST_F(Operations, JobLines) {
    struct Case {
        // Kept as a reference, since the check at the end compares addresses; a copy would never
        // be found in the table.
        const Operation& op;
        // How a number is written depends on how it came in. For -stopat, 1 stays "1", 1.0 stays
        // "1.0" and the text "0.50" keeps its last zero. Where an integer is wanted, 5.0 becomes
        // "5" and -0.0 becomes "0".
        std::vector<Argument> args;  // for the token "good"
        std::string text;            // "U" stands for the user folder
    } cases[] = {
        {ops::capacity, {"clean.csv"s}, R"(capacity -inputfile "U/clean.csv")"},
        {ops::capacity, {"clean.csv"s, true}, R"(capacity -inputfile "U/clean.csv" -json)"},
        {ops::modelmeter, {"model.pt"s, true}, R"(model_meter_pt "U/model.pt" -json)"},
        {ops::systemmeter, {"a.py"s, "model.pt"s, "clean.csv"s},
         R"(system_meter "U/a.py" "U/model.pt" "U/clean.csv")"},
        {ops::systemmeter, {"a.py"s, "model.pt"s, "clean.csv"s, true, NumArg(0)},
         R"(system_meter "U/a.py" "U/model.pt" "U/clean.csv" -json -O 0)"},
        {ops::systemmeter, {"a.py"s, "model.pt"s, "clean.csv"s, false, NumArg(-2)},
         R"(system_meter "U/a.py" "U/model.pt" "U/clean.csv" -O -2)"},
        {ops::systemmeter, {"a.py"s, "model.pt"s, "clean.csv"s, false, NumArg("-1")},
         R"(system_meter "U/a.py" "U/model.pt" "U/clean.csv")"},
        {ops::biasmeter, {"a.py"s, "model.pt"s, "clean.csv"s, true},
         R"(bias_meter "U/a.py" "U/model.pt" "U/clean.csv" -json)"},
        {ops::attributeRank, {"clean.csv"s}, R"(attribute_select "U/clean.csv" "U/clean.csv")"},
        {ops::attributeRank, {"clean.csv"s, true, true, NumArg(5), NumArg(1), Nums{3, 0, "12"}},
         R"(attribute_select "U/clean.csv" "U/clean.csv" -json -just_rank -k 5 -O 1 -keep 3,0,12)"},
        {ops::splittrainval, {"clean.csv"s, "train.csv"s, "val.csv"s},
         R"(split_trainval "U/val.csv" -inputfile "U/clean.csv" -trainfile "U/train.csv" -forcesplit -1)"},
        {ops::splittrainval, {"clean.csv"s, "train.csv"s, "val.csv"s, true, true, NumArg(70)},
         R"(split_trainval "U/val.csv" -inputfile "U/clean.csv" -trainfile "U/train.csv" -riskoverfit -forcesplit 70 --cleanfile)"},
        // Whole-number floats stand for their integers.
        {ops::attributeRank, {"clean.csv"s, false, false, NumArg(5.0), NumArg(-1.0), Nums{3.0}},
         R"(attribute_select "U/clean.csv" "U/clean.csv" -k 5 -keep 3)"},
        {ops::splittrainval, {"clean.csv"s, "train.csv"s, "val.csv"s, {}, {}, NumArg(70.0)},
         R"(split_trainval "U/val.csv" -inputfile "U/clean.csv" -trainfile "U/train.csv" -forcesplit 70)"},
        {ops::rigorRun, {"model.pt"s, "clean.csv"s, NumArg(3.0), NumArg(-0.0)},
         R"(train_rigor "U/model.pt" "U/clean.csv" -num_seeds 3 -backend_dir ./ -forcesplit -1 -optimize_for_class 0)"},
        {ops::buildModel, {"train.csv"s, "val.csv"s, "model.pt"s},
         R"(autosizing_thermal_NN "U/model.pt" "U/train.csv" "U/val.csv" -num_seeds 1)"},
        {ops::buildModel, {"train.csv"s, "val.csv"s, "model.pt"s, NumArg(1), true},
         R"(autosizing_thermal_NN "U/model.pt" "U/train.csv" "U/val.csv" -num_seeds 1 -balance)"},
        {ops::buildMEModel, {"train.csv"s, "val.csv"s, "model.pt"s},
         R"(buildMEClassifier "U/model.pt" "U/train.csv" "U/val.csv" -stopat 1.0)"},
        {ops::buildMEModel, {"train.csv"s, "val.csv"s, "model.pt"s, NumArg(0.95), true, true},
         R"(buildMEClassifier "U/model.pt" "U/train.csv" "U/val.csv" -stopat 0.95)"},
        {ops::buildMEModel, {"train.csv"s, "val.csv"s, "model.pt"s, NumArg(1)},
         R"(buildMEClassifier "U/model.pt" "U/train.csv" "U/val.csv" -stopat 1)"},
        {ops::buildMEModel, {"train.csv"s, "val.csv"s, "model.pt"s, NumArg(1e-05)},
         R"(buildMEClassifier "U/model.pt" "U/train.csv" "U/val.csv" -stopat 1e-05)"},
        {ops::buildMEModel, {"train.csv"s, "val.csv"s, "model.pt"s, NumArg("0.50")},
         R"(buildMEClassifier "U/model.pt" "U/train.csv" "U/val.csv" -stopat 0.50)"},
        {ops::buildXGBModel, {"train.csv"s, "val.csv"s, "model.pt"s},
         R"(measured_xgboost "U/model.pt" "U/train.csv" "U/val.csv")"},
        {ops::primeModel, {"train.csv"s, "val.csv"s, "model.pt"s, NumArg(1.0), NumArg(2), true},
         R"(train_pytorch_sigmoid "U/model.pt" "U/train.csv" "U/val.csv" -stopat 1.0 -balance_batches -O 2)"},
        {ops::primeModel, {"train.csv"s, "val.csv"s, "model.pt"s, NumArg(0.95), NumArg(-2)},
         R"(train_pytorch_sigmoid "U/model.pt" "U/train.csv" "U/val.csv" -stopat 0.95)"},
        {ops::primeModel, {"train.csv"s, "val.csv"s, "model.pt"s, NumArg(0.0), NumArg(0)},
         R"(train_pytorch_sigmoid "U/model.pt" "U/train.csv" "U/val.csv" -stopat 0.0 -O 0)"},
        {ops::rigorRun, {"model.pt"s, "clean.csv"s},
         R"(train_rigor "U/model.pt" "U/clean.csv" -num_seeds 10 -backend_dir ./ -forcesplit -1)"},
        {ops::rigorRun, {"model.pt"s, "clean.csv"s, NumArg("5"), NumArg(1), false, NumArg(-1)},
         R"(train_rigor "U/model.pt" "U/clean.csv" -num_seeds 5 -backend_dir ./ -forcesplit -1 -optimize_for_class 1)"},
        {ops::rigorRun, {"model.pt"s, "clean.csv"s, NumArg("3"), NumArg(2), true, NumArg(60)},
         R"(train_rigor "U/model.pt" "U/clean.csv" -num_seeds 3 -backend_dir ./ -forcesplit 60 -optimize_for_class 2 -balance)"},
        {ops::printModel, {"model.pt"s}, R"(printmodel_pt "U/model.pt")"},
        {ops::estimateRigorTime, {"train.csv"s, "val.csv"s},
         R"(predict_rigor_time "U/train.csv" "U/val.csv" -num_seeds 10)"},
        {ops::estimateRigorTime, {"train.csv"s, "val.csv"s, NumArg(4), true},
         R"(predict_rigor_time "U/train.csv" "U/val.csv" -num_seeds 4 -json)"},
        {ops::estimateBuildTime, {"train.csv"s, "val.csv"s},
         R"(predict_build_time "U/train.csv" "U/val.csv" -num_seeds 1)"},
        {ops::estimatePrimingTime, {"model.pt"s, "train.csv"s, "val.csv"s, true},
         R"(predict_sgd_time "U/model.pt" "U/train.csv" "U/val.csv" -json)"},
        {ops::getONNXModel, {"model.pt"s, "model.onnx"s},
         R"(export "U/model.pt" "U/model.onnx" --verbose)"},
        {ops::toPythonPredictor, {"model.okt"s}, R"(toPythonPredictor "U/model.okt")"},
        {ops::toPythonPredictor, {"model.okt"s, true}, R"(toPythonPredictor "U/model.okt" -turbo)"},
        {ops::get_model_info, {"model.okt"s}, R"(get_model_info U/model.okt)"},
    };
    for (const auto& c : cases) {
        // Each case starts with no log, so the comparison below can demand exactly one start line
        // and one end line. The previous round has waited for its job, so nothing is still writing
        // to the file.
        std::filesystem::remove(dir.file("logs/u1.log"));
        testing::recorded.clear();
        const core::Value answer = backend.perform(c.op, "good", c.args);
        // Also keeps the reads of the recorded arguments and the log below from running alongside
        // the job.
        await_idle();
        // A measuring operation answers what its job printed, the others true.
        EXPECT_EQ(answer, c.op.answer == Answer::Printed ? core::Value("recorded\n") : core::Value(true)) << c.text;
        const std::string text = std::regex_replace(c.text, std::regex("U/"), userdir + "/");
        // The command gets the words of the line without the command word and without quotes.
        std::vector<std::string> words;
        // Dropping the quotes and cutting at spaces gives the right words only because no file
        // name in the cases contains a space.
        std::string unquoted = std::regex_replace(text, std::regex("\""), "");
        // Each round cuts off everything up to the first space and keeps the word that follows.
        // From "capacity -inputfile U/clean.csv" the first round drops "capacity" and stores
        // "-inputfile", the second stores "U/clean.csv", and then no space is left. The command
        // word itself is thus never stored.
        for (std::size_t at = unquoted.find(' '); at != std::string::npos; at = unquoted.find(' ')) {
            unquoted = unquoted.substr(at + 1);
            words.push_back(unquoted.substr(0, unquoted.find(' ')));
        }
        // An assertion, since front() on an empty list in the next check would be undefined.
        ASSERT_EQ(testing::recorded.size(), 1u) << c.text;
        EXPECT_EQ(testing::recorded.front(), words) << c.text;
        // The log keeps the line with its quotes, although the command received the words without
        // them.
        EXPECT_EQ(log(), "start " + text + "\nend " + text + ": status 0\n");
    }
    // Every operation of the table has its job line among these cases.
    for (const Operation* op : operations()) {
        // Fails when an operation is added to the table without a case above, and names the one
        // that lacks it.
        EXPECT_TRUE(std::ranges::any_of(cases, [op](const Case& c) { return &c.op == op; }))
            << op->name << " has no case in Operations.JobLines";
    }
}

TEST_F(Operations, RefusalsComeAtOnceAndStartNothing) {
    // A refused token throws before any log file is made, so the folder is still empty.
    EXPECT_THROW(backend.perform(ops::capacity, "bad", {"clean.csv"s}), UnAuthorizedUserException);
    EXPECT_TRUE(std::filesystem::is_empty(logdir));

    // The held build keeps the backend busy for the whole table below. A refusal that waited its
    // turn would hang the test, because the gate opens only after the loop.
    special["buildMEClassifier"] = testing::held;
    EXPECT_TRUE(backend.perform(ops::buildMEModel, "good", {"train.csv"s, "val.csv"s, "model.pt"s}).truthy());
    gate.await_started();
    // Taken after the build has started, so its start line is already in the text and any later
    // difference comes from a refused call.
    const std::string log_before = log();

    // File names must be plain: no folder part, no "..", no space, quote or line break, and not
    // empty. Integers may come as text or as whole floats, but 2.5 is refused, as are 1e19 and the
    // twenty-digit text, which exceed the largest 64-bit integer of about 9.22e18. Infinity, nan
    // and booleans are no numbers here either. The text "1e-05" is refused as a target, although
    // buildMEModel accepts the float 1e-05 in the job lines above.
    struct Case {
        const Operation& op;
        std::string token;
        std::vector<Argument> args;
        // The message shows the value as Python would print it: text in quotes with a line break
        // as \n, numbers bare, and booleans as True or False. It starts with the name of the
        // argument, so a mix-up of positions shows as well.
        std::string kind, message;
    } cases[] = {
        {ops::capacity, "bad", {"clean.csv"s}, "UnAuthorizedUserException", ""},
        {ops::capacity, "odd", {"clean.csv"s}, "ValueError", "user id refused, it must be made of A-Z, a-z, 0-9, '_' and '-': '../u1'"},
        {ops::capacity, "good", {"../clean.csv"s}, "ValueError", "filename must be the plain name of a file in the user folder, not '../clean.csv'"},
        {ops::capacity, "good", {"/etc/passwd"s}, "ValueError", "filename must be the plain name of a file in the user folder, not '/etc/passwd'"},
        {ops::capacity, "good", {".."s}, "ValueError", "filename must be the plain name of a file in the user folder, not '..'"},
        {ops::capacity, "good", {""s}, "ValueError", "filename must be the plain name of a file in the user folder, not ''"},
        {ops::capacity, "good", {"my table.csv"s}, "ValueError", "filename must be the plain name of a file in the user folder, not 'my table.csv'"},
        {ops::capacity, "good", {"a\"b.csv"s}, "ValueError", "filename must be the plain name of a file in the user folder, not 'a\"b.csv'"},
        {ops::capacity, "good", {"a\nb.csv"s}, "ValueError", "filename must be the plain name of a file in the user folder, not 'a\\nb.csv'"},
        {ops::systemmeter, "good", {"a.py"s, "x/model.pt"s, "clean.csv"s}, "ValueError", "ptmodel must be the plain name of a file in the user folder, not 'x/model.pt'"},
        {ops::estimateRigorTime, "good", {}, "ValueError", "trainfile is required"},
        {ops::attributeRank, "good", {"clean.csv"s, {}, {}, NumArg("5 -json")}, "ValueError", "k must be an integer, not '5 -json'"},
        {ops::attributeRank, "good", {"clean.csv"s, {}, {}, NumArg(2.5)}, "ValueError", "k must be an integer, not 2.5"},
        {ops::attributeRank, "good", {"clean.csv"s, {}, {}, NumArg(1e19)}, "ValueError", "k must be an integer, not 1e+19"},
        {ops::splittrainval, "good", {"clean.csv"s, "train.csv"s, "val.csv"s, {}, {}, NumArg(INFINITY)}, "ValueError", "forcesplit must be an integer, not inf"},
        {ops::attributeRank, "good", {"clean.csv"s, {}, {}, NumArg("99999999999999999999")}, "ValueError", "k must be an integer, not '99999999999999999999'"},
        {ops::attributeRank, "good", {"clean.csv"s, {}, {}, {}, NumArg::arrived(true)}, "ValueError", "optimize_class must be an integer, not True"},
        {ops::attributeRank, "good", {"clean.csv"s, {}, {}, {}, {}, Nums{1, "2,3"}}, "ValueError", "col_idxs_to_keep must be an integer, not '2,3'"},
        {ops::splittrainval, "good", {"clean.csv"s, "train.csv"s, "val.csv"s, {}, {}, NumArg("70%")}, "ValueError", "forcesplit must be an integer, not '70%'"},
        {ops::rigorRun, "good", {"model.pt"s, "clean.csv"s, NumArg("3.5")}, "ValueError", "rigor must be an integer, not '3.5'"},
        {ops::primeModel, "good", {"train.csv"s, "val.csv"s, "model.pt"s, {}}, "ValueError", "target is required"},
        {ops::primeModel, "good", {"train.csv"s, "val.csv"s, "model.pt"s, NumArg("1e-05")}, "ValueError", "target must be a number, not '1e-05'"},
        {ops::primeModel, "good", {"train.csv"s, "val.csv"s, "model.pt"s, NumArg(std::nan(""))}, "ValueError", "target must be a number, not nan"},
        {ops::primeModel, "good", {"train.csv"s, "val.csv"s, "model.pt"s, NumArg::arrived(false)}, "ValueError", "target must be a number, not False"},
        {ops::primeModel, "good", {"train.csv"s, "val.csv"s, "model.pt"s, NumArg(1.0), NumArg("-0.5")}, "ValueError", "favor_class must be an integer, not '-0.5'"},
        {ops::capacity, "good", {"clean.csv"s, Truth::arrived("False")}, "ValueError", "json must be a truth value (a boolean or an integer), not 'False'"},
        {ops::buildMEModel, "good", {"train.csv"s, "val.csv"s, "model.pt"s, NumArg(1.0), Truth::arrived(0.5)}, "ValueError", "w_rand must be a truth value (a boolean or an integer), not 0.5"},
    };
    for (const auto& c : cases) {
        try {
            backend.perform(c.op, c.token, c.args);
            // Reached only when nothing was thrown, that is, when bad input was accepted.
            ADD_FAILURE() << c.message;
        } catch (const core::Error& e) {
            // The base class is caught, so an error of the wrong kind is reported as a mismatch of
            // names and does not end the test.
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // Still busy means that the refusal came while the build was held, not after it.
        EXPECT_TRUE(backend.isBusy()) << c.message;
    }
    // The operations in the table would have run the recorder, so an empty list shows that none of
    // them got as far as its command.
    EXPECT_TRUE(testing::recorded.empty());
    EXPECT_EQ(log(), log_before);
    // Must come before the wait, which would otherwise spin forever on the held build.
    gate.open();
    await_idle();
}

// Jobs of one backend take turns: a measurement asked for during a build has to wait until that
// build has ended.
TEST_F(Operations, BuildsRunInTheBackgroundAndHoldBackLaterJobs) {
    EXPECT_FALSE(backend.isBusy());
    special["buildMEClassifier"] = testing::held;
    special["capacity"] = tells_if_build_ended;
    // Answers while the build is still at the closed gate, so the true value says that the job was
    // started and nothing about its result.
    EXPECT_TRUE(backend.perform(ops::buildMEModel, "good", {"train.csv"s, "val.csv"s, "model.pt"s}).truthy());
    gate.await_started();
    EXPECT_TRUE(backend.isBusy());
    const std::string log_during_build = log();

    // Ctrl-C ends the wait for the running build; nothing starts.
    core::interrupt::raise_flag();
    // The flag is already up when perform is called, so its wait for the build throws and does not
    // block this thread.
    EXPECT_THROW(backend.perform(ops::capacity, "good", {"clean.csv"s}), core::Interrupted);
    // Has to be down again before the next perform, which waits for the same build.
    core::interrupt::clear();
    EXPECT_EQ(log(), log_during_build);

    // Runs on a thread of its own, because this call blocks until the build ends and only this
    // thread can open the gate.
    auto measuring = std::async(std::launch::async, [&] { return backend.perform(ops::capacity, "good", {"clean.csv"s}); });
    // Room for a wrong implementation to run the measurement during the build.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gate.open();
    // The command reads the finished count when it starts, so this text proves that the build had
    // ended by then.
    EXPECT_EQ(measuring.get(), core::Value("after the build\n"));
    // Needs no waiting, since a measuring operation returns only when its job is over.
    EXPECT_FALSE(backend.isBusy());

    special["measured_xgboost"] = testing::exits;
    // The command will exit with a failure, yet the answer is still true: the outcome of a build
    // shows only in the log.
    EXPECT_TRUE(backend.perform(ops::buildXGBModel, "good", {"train.csv"s, "val.csv"s, "model.pt"s}).truthy());
    await_idle();
    EXPECT_FALSE(backend.isBusy());
    const std::string line = "measured_xgboost \"" + userdir + "/model.pt\" \"" + userdir + "/train.csv\" \"" +
                             userdir + "/val.csv\"";
    const std::string text = log();
    // The message of the failing command stands between its start and end lines, as its error
    // stream goes to the log.
    const std::string tail = "start " + line + "\nProcessing ended due to: no table\nend " + line + ": status -1\n";
    // If the log were shorter than the tail, the subtraction below would wrap around to a huge
    // position and substr would throw.
    ASSERT_GE(text.size(), tail.size());
    // Only the end is compared, as the same log already holds the lines of the earlier build and
    // measurement.
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(Operations, AKilledJobGivesKilled) {
    special["printmodel_pt"] = testing::held;
    // Printing a model waits for its job's output, so it needs a second thread while this one does
    // the killing.
    auto printing = std::async(std::launch::async, [&] { return backend.perform(ops::printModel, "good", {"model.pt"s}); });
    gate.await_started();
    // Safe to follow only after the start has been seen, as there must be a running job to hand
    // back. With false, stop leaves it to the caller to end the job, and the test kills it through
    // the returned pointer.
    backend.stop(false)->kill();
    EXPECT_EQ(printing.get(), core::Value("killed"));
    // The killed job no longer counts, although its worker is still at the closed gate.
    EXPECT_FALSE(backend.isBusy());
    // With no job left to end, the call still reports success.
    EXPECT_TRUE(backend.server_terminate());
    gate.open();
    // Lets the worker leave the gate before the next test resets it.
    gate.await_finished();
}

}  // namespace
}  // namespace quvenor::jobs
