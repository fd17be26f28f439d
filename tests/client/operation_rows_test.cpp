// The operation table against the command table and against itself: every row's job runs a
// registered command, and every row's words and parameters name each other.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "backend/commands/all_commands.hpp"
#include "backend/jobs/operations.hpp"
#include "backend/server/rpc_service.hpp"
#include "core/commands.hpp"

namespace quvenor::jobs {
namespace {

// Commands that operations already name and that are not built yet; the issues that add them take
// them off this list.
const std::set<std::string_view> kStillToCome = {};

TEST(OperationRows, EveryCommandWordIsRegistered) {
    backend::register_all_commands();
    for (const Operation* op : operations()) {
        const bool registered = core::commands::find_command(op->command) != nullptr;
        if (kStillToCome.contains(op->command)) {
            EXPECT_FALSE(registered) << op->command << " is registered now: take it off the list of commands to come";
        } else {
            EXPECT_TRUE(registered) << op->name << " runs " << op->command << ", which is not registered";
        }
    }
}

TEST(OperationRows, WordsAndParametersNameEachOther) {
    std::set<std::string_view> names;
    for (const Operation* op : operations()) {
        EXPECT_TRUE(names.insert(op->name).second) << op->name << " has two rows";
        std::set<std::string_view> used;
        for (const Word& word : op->words) {
            if (word.kind == Word::Literal) continue;
            EXPECT_NO_THROW(op->param(word.param)) << op->name << ": " << word.param;
            used.insert(word.param);
        }
        for (const Parameter& p : op->params) EXPECT_TRUE(used.contains(p.name)) << op->name << " never uses " << p.name;
        // Parameters with defaults come last, as the remote call leaves them out from the end.
        bool defaults = false;
        for (const Parameter& p : op->params) {
            EXPECT_TRUE(!defaults || p.fallback.has_value()) << op->name << ": " << p.name;
            defaults = defaults || p.fallback.has_value();
        }
    }
}

TEST(OperationRows, TheServerOffersEveryRow) {
    std::vector<std::string> expected = {"about", "version", "isBusy", "lastJob"};
    for (const Operation* op : operations()) expected.emplace_back(op->name);
    EXPECT_EQ(server::RpcService::method_names(), expected);
}

}  // namespace
}  // namespace quvenor::jobs
