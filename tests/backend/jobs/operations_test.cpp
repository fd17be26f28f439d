#include "backend/jobs/backend.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "core/interrupt.hpp"
#include "fake_commands.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::jobs {
namespace {

using testing::gate;

// Accepts "good" (user u1 in `userdir`); "odd" has a user id that must not name a file.
class TestStore : public UserStore {
public:
    explicit TestStore(std::string userdir) : userdir_(std::move(userdir)) {}
    core::Value authenticate_token(const std::string& token) const override {
        if (token == "good") return core::Value::dict({{"valid", true}, {"userid", "u1"}, {"userdir", userdir_}});
        if (token == "odd") return core::Value::dict({{"valid", true}, {"userid", "../u1"}, {"userdir", userdir_}});
        return core::Value::dict({{"valid", false}, {"userid", ""}, {"userdir", ""}});
    }

private:
    std::string userdir_;
};

// Every command records its arguments, except those a test makes behave otherwise.
std::map<std::string, core::commands::CommandFn, std::less<>> special;
core::commands::CommandFn lookup(std::string_view name) {
    const auto it = special.find(name);
    return it != special.end() ? it->second : testing::record;
}

int tells_if_build_ended(const std::vector<std::string>&, core::commands::JobIO& io) {
    io.out << (gate.finished() == 1 ? "after the build\n" : "during the build\n");
    return 0;
}

class Operations : public ::testing::Test {
protected:
    void SetUp() override {
        gate.reset();
        special.clear();
        testing::recorded.clear();
        std::filesystem::create_directory(logdir);
        backend.set_logdir(logdir);
        backend.set_database(std::make_shared<TestStore>(userdir));
    }
    void await_idle() {
        while (backend.isBusy()) std::this_thread::yield();
    }
    // The job log with the time stamps that begin its start and end lines taken out.
    std::string log() const {
        static const std::regex stamp("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ", std::regex::multiline);
        return std::regex_replace(dir.read("logs/u1.log"), stamp, "");
    }

    ::quvenor::testing::TempDir dir;
    const std::string userdir = dir.file("users/u1");
    const std::string logdir = dir.file("logs");
    Backend backend{lookup};
};

TEST_F(Operations, JobLines) {
    using B = Backend;
    struct Case {
        std::function<void(B&)> call;
        std::string text;  // "U" stands for the user folder
    } cases[] = {
        {[](B& b) { b.capacity("good", "clean.csv"); }, R"(capacity -inputfile "U/clean.csv")"},
        {[](B& b) { b.capacity("good", "clean.csv", true); }, R"(capacity -inputfile "U/clean.csv" -json)"},
        {[](B& b) { b.modelmeter("good", "model.pt", true); }, R"(model_meter_pt "U/model.pt" -json)"},
        {[](B& b) { b.systemmeter("good", "a.py", "model.pt", "clean.csv"); },
         R"(system_meter "U/a.py" "U/model.pt" "U/clean.csv")"},
        {[](B& b) { b.systemmeter("good", "a.py", "model.pt", "clean.csv", true, 0); },
         R"(system_meter "U/a.py" "U/model.pt" "U/clean.csv" -json -O 0)"},
        {[](B& b) { b.systemmeter("good", "a.py", "model.pt", "clean.csv", false, -2); },
         R"(system_meter "U/a.py" "U/model.pt" "U/clean.csv" -O -2)"},
        {[](B& b) { b.systemmeter("good", "a.py", "model.pt", "clean.csv", false, "-1"); },
         R"(system_meter "U/a.py" "U/model.pt" "U/clean.csv")"},
        {[](B& b) { b.biasmeter("good", "a.py", "model.pt", "clean.csv", true); },
         R"(bias_meter "U/a.py" "U/model.pt" "U/clean.csv" -json)"},
        {[](B& b) { b.attributeRank("good", "clean.csv"); }, R"(attribute_select "U/clean.csv" "U/clean.csv")"},
        {[](B& b) { b.attributeRank("good", "clean.csv", true, true, 5, 1, {3, 0, "12"}); },
         R"(attribute_select "U/clean.csv" "U/clean.csv" -json -just_rank -k 5 -O 1 -keep 3,0,12)"},
        {[](B& b) { EXPECT_TRUE(b.splittrainval("good", "clean.csv", "train.csv", "val.csv")); },
         R"(split_trainval "U/val.csv" -inputfile "U/clean.csv" -trainfile "U/train.csv" -forcesplit -1)"},
        {[](B& b) { b.splittrainval("good", "clean.csv", "train.csv", "val.csv", true, true, 70); },
         R"(split_trainval "U/val.csv" -inputfile "U/clean.csv" -trainfile "U/train.csv" -riskoverfit -forcesplit 70 --cleanfile)"},
        // Whole-number floats stand for their integers.
        {[](B& b) { b.attributeRank("good", "clean.csv", false, false, 5.0, -1.0, {3.0}); },
         R"(attribute_select "U/clean.csv" "U/clean.csv" -k 5 -keep 3)"},
        {[](B& b) { b.splittrainval("good", "clean.csv", "train.csv", "val.csv", {}, {}, 70.0); },
         R"(split_trainval "U/val.csv" -inputfile "U/clean.csv" -trainfile "U/train.csv" -forcesplit 70)"},
        {[](B& b) { b.rigorRun("good", "model.pt", "clean.csv", 3.0, -0.0); },
         R"(train_rigor "U/model.pt" "U/clean.csv" -num_seeds 3 -backend_dir ./ -forcesplit -1 -optimize_for_class 0)"},
        {[](B& b) { b.buildModel("good", "train.csv", "val.csv", "model.pt"); },
         R"(autosizing_thermal_NN "U/model.pt" "U/train.csv" "U/val.csv" -num_seeds 1)"},
        {[](B& b) { b.buildModel("good", "train.csv", "val.csv", "model.pt", 1, true); },
         R"(autosizing_thermal_NN "U/model.pt" "U/train.csv" "U/val.csv" -num_seeds 1 -balance)"},
        {[](B& b) { b.buildMEModel("good", "train.csv", "val.csv", "model.pt"); },
         R"(buildMEClassifier "U/model.pt" "U/train.csv" "U/val.csv" -stopat 1.0)"},
        {[](B& b) { b.buildMEModel("good", "train.csv", "val.csv", "model.pt", 0.95, true, true); },
         R"(buildMEClassifier "U/model.pt" "U/train.csv" "U/val.csv" -stopat 0.95)"},
        {[](B& b) { b.buildMEModel("good", "train.csv", "val.csv", "model.pt", 1); },
         R"(buildMEClassifier "U/model.pt" "U/train.csv" "U/val.csv" -stopat 1)"},
        {[](B& b) { b.buildMEModel("good", "train.csv", "val.csv", "model.pt", 1e-05); },
         R"(buildMEClassifier "U/model.pt" "U/train.csv" "U/val.csv" -stopat 1e-05)"},
        {[](B& b) { b.buildMEModel("good", "train.csv", "val.csv", "model.pt", "0.50"); },
         R"(buildMEClassifier "U/model.pt" "U/train.csv" "U/val.csv" -stopat 0.50)"},
        {[](B& b) { b.buildXGBModel("good", "train.csv", "val.csv", "model.pt"); },
         R"(measured_xgboost "U/model.pt" "U/train.csv" "U/val.csv")"},
        {[](B& b) { b.primeModel("good", "train.csv", "val.csv", "model.pt", 1.0, 2, true); },
         R"(train_pytorch_sigmoid "U/model.pt" "U/train.csv" "U/val.csv" -stopat 1.0 -balance_batches -O 2)"},
        {[](B& b) { b.primeModel("good", "train.csv", "val.csv", "model.pt", 0.95, -2); },
         R"(train_pytorch_sigmoid "U/model.pt" "U/train.csv" "U/val.csv" -stopat 0.95)"},
        {[](B& b) { b.primeModel("good", "train.csv", "val.csv", "model.pt", 0.0, 0); },
         R"(train_pytorch_sigmoid "U/model.pt" "U/train.csv" "U/val.csv" -stopat 0.0 -O 0)"},
        {[](B& b) { b.rigorRun("good", "model.pt", "clean.csv"); },
         R"(train_rigor "U/model.pt" "U/clean.csv" -num_seeds 10 -backend_dir ./ -forcesplit -1)"},
        {[](B& b) { b.rigorRun("good", "model.pt", "clean.csv", "5", 1, false, -1); },
         R"(train_rigor "U/model.pt" "U/clean.csv" -num_seeds 5 -backend_dir ./ -forcesplit -1 -optimize_for_class 1)"},
        {[](B& b) { b.rigorRun("good", "model.pt", "clean.csv", "3", 2, true, 60); },
         R"(train_rigor "U/model.pt" "U/clean.csv" -num_seeds 3 -backend_dir ./ -forcesplit 60 -optimize_for_class 2 -balance)"},
        {[](B& b) { b.printModel("good", "model.pt"); }, R"(printmodel_pt "U/model.pt")"},
        {[](B& b) { b.estimateRigorTime("good", "train.csv", "val.csv"); },
         R"(predict_rigor_time "U/train.csv" "U/val.csv" -num_seeds 10)"},
        {[](B& b) { b.estimateRigorTime("good", "train.csv", "val.csv", 4, true); },
         R"(predict_rigor_time "U/train.csv" "U/val.csv" -num_seeds 4 -json)"},
        {[](B& b) { b.estimateBuildTime("good", "train.csv", "val.csv"); },
         R"(predict_build_time "U/train.csv" "U/val.csv" -num_seeds 1)"},
        {[](B& b) { b.estimatePrimingTime("good", "model.pt", "train.csv", "val.csv", true); },
         R"(predict_sgd_time "U/model.pt" "U/train.csv" "U/val.csv" -json)"},
        {[](B& b) { b.getONNXModel("good", "model.pt", "model.onnx"); },
         R"(export "U/model.pt" "U/model.onnx" --verbose)"},
        {[](B& b) { b.toPythonPredictor("good", "model.okt"); }, R"(toPythonPredictor "U/model.okt")"},
        {[](B& b) { b.toPythonPredictor("good", "model.okt", true); }, R"(toPythonPredictor "U/model.okt" -turbo)"},
        {[](B& b) { b.get_model_info("good", "model.okt"); }, R"(get_model_info U/model.okt)"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(dir.file("logs/u1.log"));
        testing::recorded.clear();
        c.call(backend);
        await_idle();
        const std::string text = std::regex_replace(c.text, std::regex("U/"), userdir + "/");
        // The command gets the words of the line without the command word and without quotes.
        std::vector<std::string> words;
        std::string unquoted = std::regex_replace(text, std::regex("\""), "");
        for (std::size_t at = unquoted.find(' '); at != std::string::npos; at = unquoted.find(' ')) {
            unquoted = unquoted.substr(at + 1);
            words.push_back(unquoted.substr(0, unquoted.find(' ')));
        }
        ASSERT_EQ(testing::recorded.size(), 1u) << c.text;
        EXPECT_EQ(testing::recorded.front(), words) << c.text;
        EXPECT_EQ(log(), "start " + text + "\nend " + text + ": status 0\n");
    }
}

TEST_F(Operations, RefusalsComeAtOnceAndStartNothing) {
    using B = Backend;
    EXPECT_THROW(backend.capacity("bad", "clean.csv"), UnAuthorizedUserException);
    EXPECT_TRUE(std::filesystem::is_empty(logdir));

    special["buildMEClassifier"] = testing::held;
    EXPECT_TRUE(backend.buildMEModel("good", "train.csv", "val.csv", "model.pt"));
    gate.await_started();
    const std::string log_before = log();

    struct Case {
        std::function<void(B&)> call;
        std::string kind, message;
    } cases[] = {
        {[](B& b) { b.capacity("bad", "clean.csv"); }, "UnAuthorizedUserException", ""},
        {[](B& b) { b.capacity("odd", "clean.csv"); }, "ValueError", "user id refused, it must be made of A-Z, a-z, 0-9, '_' and '-': '../u1'"},
        {[](B& b) { b.capacity("good", "../clean.csv"); }, "ValueError", "filename must be the plain name of a file in the user folder, not '../clean.csv'"},
        {[](B& b) { b.capacity("good", "/etc/passwd"); }, "ValueError", "filename must be the plain name of a file in the user folder, not '/etc/passwd'"},
        {[](B& b) { b.capacity("good", ".."); }, "ValueError", "filename must be the plain name of a file in the user folder, not '..'"},
        {[](B& b) { b.capacity("good", ""); }, "ValueError", "filename must be the plain name of a file in the user folder, not ''"},
        {[](B& b) { b.capacity("good", "my table.csv"); }, "ValueError", "filename must be the plain name of a file in the user folder, not 'my table.csv'"},
        {[](B& b) { b.capacity("good", "a\"b.csv"); }, "ValueError", "filename must be the plain name of a file in the user folder, not 'a\"b.csv'"},
        {[](B& b) { b.capacity("good", "a\nb.csv"); }, "ValueError", "filename must be the plain name of a file in the user folder, not 'a\\nb.csv'"},
        {[](B& b) { b.systemmeter("good", "a.py", "x/model.pt", "clean.csv"); }, "ValueError", "ptmodel must be the plain name of a file in the user folder, not 'x/model.pt'"},
        {[](B& b) { b.estimateRigorTime("good"); }, "ValueError", "trainfile is required"},
        {[](B& b) { b.attributeRank("good", "clean.csv", {}, {}, "5 -json"); }, "ValueError", "k must be an integer, not '5 -json'"},
        {[](B& b) { b.attributeRank("good", "clean.csv", {}, {}, 2.5); }, "ValueError", "k must be an integer, not 2.5"},
        {[](B& b) { b.attributeRank("good", "clean.csv", {}, {}, 1e19); }, "ValueError", "k must be an integer, not 1e+19"},
        {[](B& b) { b.splittrainval("good", "clean.csv", "train.csv", "val.csv", {}, {}, INFINITY); }, "ValueError", "forcesplit must be an integer, not inf"},
        {[](B& b) { b.attributeRank("good", "clean.csv", {}, {}, "99999999999999999999"); }, "ValueError", "k must be an integer, not '99999999999999999999'"},
        {[](B& b) { b.attributeRank("good", "clean.csv", {}, {}, {}, NumArg::arrived(true)); }, "ValueError", "optimize_class must be an integer, not True"},
        {[](B& b) { b.attributeRank("good", "clean.csv", {}, {}, {}, {}, {1, "2,3"}); }, "ValueError", "col_idxs_to_keep must be an integer, not '2,3'"},
        {[](B& b) { b.splittrainval("good", "clean.csv", "train.csv", "val.csv", {}, {}, "70%"); }, "ValueError", "forcesplit must be an integer, not '70%'"},
        {[](B& b) { b.rigorRun("good", "model.pt", "clean.csv", "3.5"); }, "ValueError", "rigor must be an integer, not '3.5'"},
        {[](B& b) { b.primeModel("good", "train.csv", "val.csv", "model.pt", {}); }, "ValueError", "target is required"},
        {[](B& b) { b.primeModel("good", "train.csv", "val.csv", "model.pt", "1e-05"); }, "ValueError", "target must be a number, not '1e-05'"},
        {[](B& b) { b.primeModel("good", "train.csv", "val.csv", "model.pt", std::nan("")); }, "ValueError", "target must be a number, not nan"},
        {[](B& b) { b.primeModel("good", "train.csv", "val.csv", "model.pt", NumArg::arrived(false)); }, "ValueError", "target must be a number, not False"},
        {[](B& b) { b.primeModel("good", "train.csv", "val.csv", "model.pt", 1.0, "-0.5"); }, "ValueError", "favor_class must be an integer, not '-0.5'"},
        {[](B& b) { b.capacity("good", "clean.csv", Truth::arrived("False")); }, "ValueError", "json must be a truth value (a boolean or an integer), not 'False'"},
        {[](B& b) { b.buildMEModel("good", "train.csv", "val.csv", "model.pt", 1.0, Truth::arrived(0.5)); }, "ValueError", "w_rand must be a truth value (a boolean or an integer), not 0.5"},
    };
    for (const auto& c : cases) {
        try {
            c.call(backend);
            ADD_FAILURE() << c.message;
        } catch (const core::Error& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_TRUE(backend.isBusy()) << c.message;
    }
    EXPECT_TRUE(testing::recorded.empty());
    EXPECT_EQ(log(), log_before);
    gate.open();
    await_idle();
}

TEST_F(Operations, BuildsRunInTheBackgroundAndHoldBackLaterJobs) {
    EXPECT_FALSE(backend.isBusy());
    special["buildMEClassifier"] = testing::held;
    special["capacity"] = tells_if_build_ended;
    EXPECT_TRUE(backend.buildMEModel("good", "train.csv", "val.csv", "model.pt"));
    gate.await_started();
    EXPECT_TRUE(backend.isBusy());
    const std::string log_during_build = log();

    // Ctrl-C ends the wait for the running build; nothing starts.
    core::interrupt::raise_flag();
    EXPECT_THROW(backend.capacity("good", "clean.csv"), core::Interrupted);
    core::interrupt::clear();
    EXPECT_EQ(log(), log_during_build);

    auto measuring = std::async(std::launch::async, [&] { return backend.capacity("good", "clean.csv"); });
    // Room for a wrong implementation to run the measurement during the build.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gate.open();
    EXPECT_EQ(measuring.get(), "after the build\n");
    EXPECT_FALSE(backend.isBusy());

    special["measured_xgboost"] = testing::exits;
    EXPECT_TRUE(backend.buildXGBModel("good", "train.csv", "val.csv", "model.pt"));
    await_idle();
    EXPECT_FALSE(backend.isBusy());
    const std::string line = "measured_xgboost \"" + userdir + "/model.pt\" \"" + userdir + "/train.csv\" \"" +
                             userdir + "/val.csv\"";
    const std::string text = log();
    const std::string tail = "start " + line + "\nProcessing ended due to: no table\nend " + line + ": status -1\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(Operations, AKilledJobGivesKilled) {
    special["printmodel_pt"] = testing::held;
    auto printing = std::async(std::launch::async, [&] { return backend.printModel("good", "model.pt"); });
    gate.await_started();
    backend.stop(false)->kill();
    EXPECT_EQ(printing.get(), "killed");
    EXPECT_FALSE(backend.isBusy());
    EXPECT_TRUE(backend.server_terminate());
    gate.open();
    gate.await_finished();
}

}  // namespace
}  // namespace quvenor::jobs
