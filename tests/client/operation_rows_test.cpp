// The operation table against the command table, against the meter facade and the server, and
// against itself: every row's job runs a registered command whose own option parser takes the
// row's job line, every row's facade request reaches the server as the arguments of that line,
// and every row's words, parameters, sent and fetched files name each other.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "backend/commands/all_commands.hpp"
#include "backend/jobs/backend.hpp"
#include "backend/jobs/operations.hpp"
#include "backend/server/rpc_service.hpp"
#include "client/facade_fakes.hpp"
#include "client/meter_request.hpp"
#include "client/xmlrpc_values.hpp"
#include "core/commands.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::jobs {
namespace {

TEST(OperationRows, EveryCommandWordIsRegistered) {
    backend::register_all_commands();
    for (const Operation* op : operations()) {
        EXPECT_NE(core::commands::find_command(op->command), nullptr)
            << op->name << " runs " << op->command << ", which is not registered";
    }
}

// The arguments of a row's default job line: every file by its default name (a file that the
// facade's caller always names by the parameter's name), a number without a default 1, the rest
// left out to take the row's defaults.
std::vector<Argument> default_arguments(const Operation& op) {
    std::vector<Argument> args;
    for (const Parameter& p : op.params) {
        if (p.kind == ParamKind::Text) {
            args.emplace_back(std::string(p.default_name.empty() ? p.name : p.default_name));
        } else if (!p.fallback) {
            args.emplace_back(std::in_place_type<NumArg>, 1);
        } else {
            args.emplace_back();
        }
    }
    return args;
}

// Each row's command runs on the row's default job line in an empty folder: its own option
// parser must take the line (a usage error is status 2 after the usage), and the command then
// fails on the missing files.
TEST(OperationRows, EveryDefaultJobLineParsesWithItsCommandsOptions) {
    backend::register_all_commands();
    ::quvenor::testing::TempDir dir;
    for (const Operation* op : operations()) {
        const JobLine line = job_line(*op, dir.path().string(), default_arguments(*op));
        const std::vector<std::string> words(line.words().begin() + 1, line.words().end());
        std::ostringstream out, err;
        core::commands::JobIO io{out, err};
        const core::commands::Outcome outcome =
            core::commands::run(core::commands::find_command(op->command), words, io);
        EXPECT_NE(outcome.status, std::optional<int>(2)) << line.text() << "\n" << err.str();
        EXPECT_EQ(err.str().find("usage:"), std::string::npos) << line.text() << "\n" << err.str();
    }
}

// What the facade's caller gives for `arg`: its text or number, None for one left out.
core::Value facade_value(const Argument& arg) {
    if (const auto* name = std::get_if<std::string>(&arg)) return core::Value(*name);
    if (const auto* number = std::get_if<NumArg>(&arg)) return number->value().value_or(core::Value());
    if (const auto* truth = std::get_if<Truth>(&arg)) return truth->value().value_or(core::Value());
    return core::Value();
}

using OperationRowsFacade = ::quvenor::testing::FacadeFixture;

// Each row's facade request with the default arguments, as its XML-RPC call text, read by the
// server into the operation's arguments: the job line must be the one that the same arguments
// make directly, so the facade sends every parameter in the row's order and the server reads each
// one at its place.
TEST_F(OperationRowsFacade, EveryRowsFacadeRequestMakesItsDefaultJobLine) {
    const std::string userdir = "/users/u1";
    for (const Operation* op : operations()) {
        const std::vector<Argument> args = default_arguments(*op);
        std::vector<core::Value> given;
        for (const Argument& arg : args) given.push_back(facade_value(arg));
        const std::string expected = job_line(*op, userdir, args).text();
        std::string served;
        endpoint->calls.clear();
        try {
            client::request::call(*op, given);
            const auto& [method, params] = endpoint->calls.at(0);
            served = job_line(*op, userdir, server::RpcService::operation_arguments(*op, client::call_xml(method, params)))
                         .text();
        } catch (...) {
            served = core::error_line(core::describe(std::current_exception()));
        }
        EXPECT_EQ(served, expected) << "the job line of " << op->name << "'s facade request, as the server reads it";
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
        // Files are sent once each and fetched by their parameters; only a file has a default name.
        std::set<std::string_view> sent;
        for (const Send& send : op->sends) {
            EXPECT_EQ(op->param(send.param).kind, ParamKind::Text) << op->name << " sends " << send.param;
            EXPECT_TRUE(sent.insert(send.param).second) << op->name << " sends " << send.param << " twice";
        }
        for (std::string_view file : op->fetches) {
            EXPECT_EQ(op->param(file).kind, ParamKind::Text) << op->name << " fetches " << file;
        }
        for (const Parameter& p : op->params) {
            EXPECT_TRUE(p.default_name.empty() || p.kind == ParamKind::Text) << op->name << ": " << p.name;
        }
        // Parameters with defaults come last, as the remote call leaves them out from the end.
        bool defaults = false;
        for (const Parameter& p : op->params) {
            EXPECT_TRUE(!defaults || p.fallback.has_value()) << op->name << ": " << p.name;
            defaults = defaults || p.fallback.has_value();
        }
    }
}

// The server takes a call of each row's method, however it answers the call's missing arguments,
// and turns away a method of no row.
TEST(OperationRows, TheServerOffersEveryRow) {
    Backend backend;
    const server::RpcService service(backend);
    const auto answer = [&service](std::string_view method) {
        return service.handle("<?xml version=\"1.0\"?><methodCall><methodName>" + std::string(method) +
                              "</methodName><params></params></methodCall>");
    };
    std::vector<std::string_view> methods = {"about", "version", "isBusy", "lastJob"};
    for (const Operation* op : operations()) methods.push_back(op->name);
    for (std::string_view method : methods) {
        EXPECT_EQ(answer(method).find("is not supported"), std::string::npos) << method;
    }
    EXPECT_NE(answer("noSuchMethod").find("method \"noSuchMethod\" is not supported"), std::string::npos);
}

}  // namespace
}  // namespace quvenor::jobs
