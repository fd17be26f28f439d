// The split and the data meter: which requests a run makes, the recommendation texts added to the
// measurement document, and what becomes of an answer that is no document.
#include <gtest/gtest.h>

#include <functional>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "frontend/args_build.hpp"
#include "frontend/args_report.hpp"
#include "frontend/args_table.hpp"
#include "frontend/driver/measure_fixture.hpp"
#include "frontend/driver/recommendations.hpp"
#include "frontend/driver/steps.hpp"

namespace quvenor::frontend::driver {
namespace {

using DriverMeasureSplit = MeasureFixture;
using quvenor::testing::Events;

// The fifth argument follows riskoverfit and the last one forcesplit, which is -1 when no -split
// is given; the -nosplit -split 30 case turns them into True and 30.
const std::string SPLIT_SENT = "splittrainval('T', 'clean123.csv', 'train.csv', 'val.csv', False, False, -1)";
const std::string METER = "capacity('T', 'clean123.csv', True)";
// After each job, the question how it ended.
const std::string LAST = "lastJob('T')";

TEST_F(DriverMeasureSplit, TheRequestsFollowTheOptions) {
    // Each case changes the default options through set and lists the complete sequence of events,
    // so an extra, missing or reordered request fails.
    struct Case {
        const char* name;
        std::function<void(DriverRun&)> set;
        Events expected;
    };
    // Two rules show in these lists. The upload is left out as soon as attributerank has a value,
    // and 0 counts as one because it stands for -rank without a number. The data meter is left out
    // by -modelonly, and by -q unless another option asks for its result.
    const std::vector<Case> cases = {
        {"default",
         [](DriverRun&) {},
         {"upload clean123.csv", "token", SPLIT_SENT, "token", LAST, "token", METER, "token",
          LAST}},
        {"-rank",
         [](DriverRun& r) { r.group<options::TableOptions>().attributerank = 0; },
         {"token", SPLIT_SENT, "token", LAST, "token", METER, "token", LAST}},
        {"-rank 3",
         [](DriverRun& r) { r.group<options::TableOptions>().attributerank = 3; },
         {"token", SPLIT_SENT, "token", LAST, "token", METER, "token", LAST}},
        {"-nosplit -split 30",
         [](DriverRun& r) {
             // Both options travel in the one split request, and the data meter still runs after
             // it.
             r.group<options::BuildOptions>().riskoverfit = true;
             r.group<options::BuildOptions>().forcesplit = 30;
         },
         {"upload clean123.csv", "token",
          "splittrainval('T', 'clean123.csv', 'train.csv', 'val.csv', True, False, 30)", "token",
          LAST, "token", METER, "token", LAST}},
        {"-modelonly -Wall -measureonly",
         [](DriverRun& r) {
             // -modelonly wins: -Wall and -measureonly each bring the data meter back under -q,
             // but not here.
             r.group<options::BuildOptions>().modelonly = true;
             r.group<options::ReportOptions>().Wall = true;
             r.group<options::BuildOptions>().measureonly = true;
         },
         {"upload clean123.csv", "token", SPLIT_SENT, "token", LAST}},
        {"-q",
         [](DriverRun& r) { r.group<options::ReportOptions>().verbosity = 0; },
         {"upload clean123.csv", "token", SPLIT_SENT, "token", LAST}},
        {"-q -nofun",
         [](DriverRun& r) {
             // From here on, each case pairs verbosity 0 with one option that needs the meter's
             // answer, and each expects the meter request again.
             r.group<options::ReportOptions>().verbosity = 0;
             r.group<options::BuildOptions>().nofun = true;
         },
         {"upload clean123.csv", "token", SPLIT_SENT, "token", LAST, "token", METER, "token",
          LAST}},
        {"-q -Wall",
         [](DriverRun& r) {
             r.group<options::ReportOptions>().verbosity = 0;
             r.group<options::ReportOptions>().Wall = true;
         },
         {"upload clean123.csv", "token", SPLIT_SENT, "token", LAST, "token", METER, "token",
          LAST}},
        {"-q -pedantic",
         [](DriverRun& r) {
             r.group<options::ReportOptions>().verbosity = 0;
             r.group<options::ReportOptions>().pedantic = true;
         },
         {"upload clean123.csv", "token", SPLIT_SENT, "token", LAST, "token", METER, "token",
          LAST}},
        {"-q -measureonly",
         [](DriverRun& r) {
             r.group<options::ReportOptions>().verbosity = 0;
             r.group<options::BuildOptions>().measureonly = true;
         },
         {"upload clean123.csv", "token", SPLIT_SENT, "token", LAST, "token", METER, "token",
          LAST}},
    };
    // An empty answer is neither recorded nor printed, which lets the two checks after the loop
    // hold for all the cases together.
    endpoint->answers["capacity"] = "";
    for (const Case& c : cases) {
        // The run is shared by the cases, so the option groups are rebuilt before each one;
        // otherwise a flag such as modelonly would leak into the next case. The report name is
        // part of the fixture's setup and has to be put back.
        run.group<options::TableOptions>() = {};
        run.group<options::BuildOptions>() = {};
        run.group<options::ReportOptions>() = {};
        run.group<options::ReportOptions>().json = "r.json";
        c.set(run);
        // A stale text shows that the step clears meterout even in the cases that send no meter
        // request; without it those cases would pass on an untouched field.
        run.meterout = "left over";
        events.clear();
        split_and_measure(run);
        EXPECT_EQ(events, c.expected) << c.name;
        EXPECT_EQ(run.meterout, "") << c.name;
    }
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(session("datameter").is_none());
}

TEST_F(DriverMeasureSplit, TheDocumentIsRecordedWithItsEndTime) {
    // The newline is a separate literal because a raw string would hold the backslash and the n as
    // they are. It stays in meterout, but does not keep the answer from being parsed.
    const std::string answer = R"({"instances": 4, "recommended": {}, "recommendations": {"notes": ["n"]}})" "\n";
    endpoint->answers["capacity"] = answer;
    // Seconds since the epoch, taken before the step, so that the recorded end time must lie from
    // this moment to less than a minute later.
    const double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    split_and_measure(run);
    EXPECT_EQ(run.meterout, answer);
    core::Value recorded = session("datameter");
    ASSERT_TRUE(recorded.is_dict());
    const core::Value end_time = recorded["end_time"];
    ASSERT_TRUE(end_time.is_float());
    EXPECT_GE(end_time.as_float(), before);
    EXPECT_LT(end_time.as_float(), before + 60);
    // The end time changes with each run. Once it is taken out, the rest can be compared as text,
    // which also checks that the keys keep the order of the answer.
    recorded.as_dict().erase(core::Value("end_time"));
    EXPECT_EQ(core::json::dumps(recorded), R"({"instances": 4, "recommended": {}, "recommendations": {"notes": ["n"]}})");
    EXPECT_EQ(out.str(), "");
}

TEST_F(DriverMeasureSplit, AnAnswerThatIsNoDocumentIsReportedOrPrinted) {
    // Each entry is the answer, whether an error is reported, and what is printed. A broken
    // document gives an error and no output. The second answer is valid JSON behind a leading
    // blank, yet it is printed unchanged like plain text and not recorded.
    for (const auto& [answer, error, printed] : std::vector<std::tuple<std::string, bool, std::string>>{
             {"{ broken", true, ""}, {" {\"a\": 1}\n", false, " {\"a\": 1}\n"}, {"plain text", false, "plain text"}}) {
        // A fresh report for each answer keeps the error of the first one out of the message
        // checks of the next two.
        runreport::FreshRunReport fresh;
        out.str("");
        endpoint->answers["capacity"] = answer;
        split_and_measure(run);
        EXPECT_EQ(out.str(), printed) << answer;
        // The raw text is kept in meterout whether it was reported or printed.
        EXPECT_EQ(run.meterout, answer);
        EXPECT_TRUE(session("datameter").is_none()) << answer;
        if (error) {
            ASSERT_EQ(runreport::messages().size(), 1u);
            const runreport::Message& message = runreport::messages().front();
            EXPECT_EQ(message.mtype(), "ERROR");
            EXPECT_EQ(message.blurb(), "error decoding data meter " + answer);
            // In "{ broken" the brace is character 0 and the blank character 1, so the parser
            // stops at the b: offset 2, which is column 3 when counted from one.
            EXPECT_EQ(message.error().text(), "Expecting property name enclosed in double quotes: line 1 column 3 (char 2)");
        } else {
            EXPECT_TRUE(runreport::messages().empty()) << answer;
        }
    }
}

TEST_F(DriverMeasureSplit, AFailingRequestPassesThrough) {
    // A number instead of text: the step does not turn the type error into a report message but
    // lets it reach the caller.
    endpoint->answers["capacity"] = core::Value(3);
    EXPECT_THROW(split_and_measure(run), core::TypeError);
}

// The recommendation texts by the document's advice and the effort.
TEST(DriverMeasureRecommendations, TextsInTableOrder) {
    const std::string dt = "We recommend using Decision Tree -f DT.";
    const std::string nn = "We recommend using Neural Network -f NN.";
    const std::string rf = "We recommend using Random Forest -f RF.";
    const std::string rank =
        "If predictor accuracy is insufficient, try using the option -rank to automatically select the important "
        "attributes.";
    const std::string dash_o =
        "If TPR of your minority class is important, try using the option -O to optimize its TPR. I.e.  -O myclass";
    const std::string balance =
        "If TPR of all classes are important and your data is unbalanced, try using the option -balance to improve "
        "all TPRs.";
    const std::string effort =
        "If predictor accuracy is insufficient, try using the effort option -e with a value of 5 or more to increase "
        "training time.";
    struct Case {
        const char* name;
        // Pasted into the document as it stands, so a case can give an object, a bare false or,
        // with an empty string, no "recommended" key at all.
        std::string recommended;  // JSON
        std::int64_t effort;
        std::vector<std::string> added;
    };
    // The model is inserted as raw JSON and brings its own quotes, which allows the number 1 as a
    // model; the other three are put between quotes here. Inside the lambda, rank is the parameter
    // and not the text declared above.
    const auto flags = [](const char* model, const char* rank, const char* o, const char* bal) {
        return std::string(R"({"model": )") + model + R"(, "rank_attributes": ")" + rank +
               R"(", "try_dash_O_to_improve_tpr_minority_class": ")" + o +
               R"(", "balance_to_improve_tpr_of_all_classes": ")" + bal + "\"}";
    };
    // The flags match "true" in any letter case, while "1" and "no" count as unset. The model must
    // match exactly, so "dt" adds no model text. The effort text comes with effort 1 and not with
    // 2, 3 or 5, and is missing even at 1 when the advice is empty, absent or false.
    const std::vector<Case> cases = {
        {"RF, rank, default effort", flags("\"RF\"", "TRUE", "False", "false"), 1, {rf, rank, effort}},
        {"RF, rank, -e 5", flags("\"RF\"", "TRUE", "False", "false"), 5, {rf, rank}},
        {"DT and every flag", flags("\"DT\"", "true", "True", "tRuE"), 1, {dt, rank, dash_o, balance, effort}},
        {"NN, -O only", flags("\"NN\"", "False", "true", "no"), 2, {nn, dash_o}},
        {"lower-case model", flags("\"dt\"", "False", "False", "False"), 1, {effort}},
        {"model no text", flags("1", "False", "False", "1"), 3, {}},
        {"empty advice", "{}", 1, {}},
        {"no advice", "", 1, {}},
        {"false advice", "false", 1, {}},
    };
    for (const Case& c : cases) {
        // The outer brace stays open so that the advice can be added as a second key; the parse
        // call below closes it.
        std::string doc = R"({"recommendations": {"notes": ["first"]})";
        if (!c.recommended.empty()) doc += R"(, "recommended": )" + c.recommended;
        core::Value datameter = core::json::parse(doc + "}");
        add_recommendations(datameter, c.effort);
        // The note already in the document must stay in front, with the new texts behind it in the
        // listed order.
        core::List expected{core::Value("first")};
        for (const std::string& text : c.added) expected.emplace_back(text);
        EXPECT_EQ(datameter["recommendations"]["notes"], core::Value(expected)) << c.name;
    }
}

TEST(DriverMeasureRecommendations, MissingAdviceKeysAreFailures) {
    // Holds the advice up to its last key and ends in a comma, so a case can go on with either an
    // unrelated key or a balance flag of the wrong type.
    const std::string full = R"("model": "RF", "rank_attributes": "True", )"
                             R"("try_dash_O_to_improve_tpr_minority_class": "False", )";
    // In turn these lack the recommendations, the notes list, the model and the balance flag. The
    // last one has that flag as a JSON true instead of text, which is a type error and not a
    // missing key.
    for (const auto& [doc, kind] : std::vector<std::pair<std::string, std::string>>{
             {R"({"recommended": {"model": "RF"}})", "KeyError"},
             {R"({"recommendations": {}, "recommended": {"model": "RF"}})", "KeyError"},
             {R"({"recommendations": {"notes": []}, "recommended": {"rank_attributes": "True"}})", "KeyError"},
             {R"({"recommendations": {"notes": []}, "recommended": {)" + full + "\"x\": 1}}", "KeyError"},
             {R"({"recommendations": {"notes": []}, "recommended": {)" + full +
                  R"("balance_to_improve_tpr_of_all_classes": true}})",
              "TypeError"},
         }) {
        core::Value datameter = core::json::parse(doc);
        try {
            add_recommendations(datameter, 1);
            ADD_FAILURE() << doc;
        } catch (const core::Error& e) {
            EXPECT_EQ(e.kind(), kind) << doc;
        }
    }
}

}  // namespace
}  // namespace quvenor::frontend::driver
