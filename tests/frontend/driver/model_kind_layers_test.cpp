// Every model kind's row is known to every layer that acts per kind: the command table holds its
// builders, the data meter's advice names it, the usage report labels its builds, the
// predictor's template has its part, the driver has its build step and defaults to a kind of the
// table, and every text that lists the kinds names it. A new row that some layer lacks fails
// here, naming the place that lacks it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "backend/commands/all_commands.hpp"
#include "cloud/usage_headers.hpp"
#include "core/commands.hpp"
#include "core/exit_status.hpp"
#include "core/value.hpp"
#include "frontend/driver/recommendations.hpp"
#include "frontend/driver/steps.hpp"
#include "frontend/options.hpp"
#include "reporting/model_kinds.hpp"
#include "reporting/parameters.hpp"
#include "reporting/template_store.hpp"

QUVENOR_EXIT_STATUSES(UNKNOWN_MODEL_KIND)

namespace quvenor::reporting {
namespace {

core::Value advice_notes(std::string_view recommended_kind) {
    core::Value recommended = core::Value::dict();
    recommended["model"] = core::Value(std::string(recommended_kind));
    for (const char* flag : {"rank_attributes", "try_dash_O_to_improve_tpr_minority_class",
                             "balance_to_improve_tpr_of_all_classes"}) {
        recommended[flag] = core::Value("False");
    }
    core::Value recommendations = core::Value::dict();
    recommendations["notes"] = core::Value::list();
    core::Value datameter = core::Value::dict();
    datameter["recommended"] = recommended;
    datameter["recommendations"] = recommendations;
    frontend::driver::add_recommendations(datameter, 2);
    return datameter["recommendations"]["notes"];
}

core::Value words(std::initializer_list<const char*> texts) {
    core::Value out = core::Value::list();
    for (const char* text : texts) out.append(core::Value(text));
    return out;
}

// Whether the built-in templates hold one of that name.
bool has_builtin_template(std::string_view name) {
    for (const StoredTemplate& stored : builtin_templates()) {
        if (stored.name == name) return true;
    }
    return false;
}

// The message of -f's own check.
std::string refusal_of_f() {
    for (const frontend::options::OwnCheck& check : frontend::options::own_checks()) {
        if (check.status == core::exit_status::UNKNOWN_MODEL_KIND) return check.message;
    }
    ADD_FAILURE() << "-f has no check of its own";
    return {};
}

// The texts that name every kind, by the file that writes them: -f's help and the parameter list
// of the HTML report.
std::vector<std::pair<std::string, std::string>> kind_lists() {
    std::string help;
    for (const core::args::Argument& argument : frontend::options::option_table({}).arguments) {
        if (argument.flags == std::vector<std::string>{"-f"}) help = argument.help;
    }
    return {{"src/frontend/options.cpp (-f's help)", help},
            {"src/reporting/parameters.cpp", parameters().at(core::Value("forcemodel"))["desc"].as_str()}};
}

TEST(ModelKindLayers, EveryLayerKnowsEveryKind) {
    backend::register_all_commands();
    for (const ModelKind* kind : MODEL_KINDS) {
        SCOPED_TRACE(std::string(kind->name));
        ASSERT_FALSE(kind->builders.empty());
        for (std::string_view builder : kind->builders) {
            EXPECT_NE(core::commands::find_command(builder), nullptr) << builder;
        }
        // Only a network's build is two commands, grown then primed, whose options differ.
        EXPECT_EQ(kind->builders.size(), kind->network ? 2u : 1u);

        const core::Value notes = advice_notes(kind->name);
        ASSERT_EQ(notes.as_list().size(), 1u);
        EXPECT_EQ(notes.as_list()[0], core::Value("We recommend using " + std::string(kind->title) + " -f " +
                                                  std::string(kind->name) + "."));

        const std::string name(kind->name);
        EXPECT_EQ(cloud::activity(words({"quvenor", "t.csv", "-f", name.c_str()})), "build_" + name);
        EXPECT_EQ(cloud::activity(words({"quvenor", "t.csv", "-forcemodel", name.c_str()})), "build_" + name);

        const std::string part = "predictor/" + name + ".jinja";
        EXPECT_TRUE(has_builtin_template(part))
            << "src/reporting/templates/" << part << " is missing: the kind's part of the predictor program";
        for (const auto& [file, text] : kind_lists()) {
            EXPECT_NE(text.find(name), std::string::npos) << file << " lists the kinds without " << name << ": " << text;
        }
        EXPECT_NE(refusal_of_f().find(std::string(kind->plural)), std::string::npos)
            << "src/frontend/options.cpp: -f's refusal lacks " << kind->plural << ": " << refusal_of_f();
        EXPECT_NO_THROW(frontend::driver::build_step(kind->name))
            << "src/frontend/driver/build.cpp has no build step for " << name << " in kBuildSteps";
    }
    EXPECT_EQ(advice_notes("QC").as_list().size(), 0u);
    EXPECT_EQ(cloud::activity(words({"quvenor", "t.csv"})), "build_RF");
    EXPECT_EQ(DEFAULT_MODEL_KIND, &RF);
    EXPECT_EQ(DEFAULT_MODEL_KIND_WITHOUT_XGBOOST, &NN);
}

}  // namespace
}  // namespace quvenor::reporting
