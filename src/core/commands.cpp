/*
 * Keeps a mutex-guarded map from command names to functions, and turns the end of a command's run
 * into an Outcome instead of an exception. A caller looks a function up with find_command and
 * hands it to run, which never touches the table, so no table lock is held while a command works.
 * The program name is kept apart from the table, without a lock, so it must be set before jobs
 * start on other threads.
 */
#include "core/commands.hpp"

#include <map>
#include <mutex>

#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "core/standard_streams.hpp"

namespace quvenor::core::commands {

namespace {

struct Table {
    std::mutex mutex;
    // The transparent std::less<> lets find_command search by string_view without building a
    // string.
    std::map<std::string, CommandFn, std::less<>> commands;
};

// Built on first use, so registration from static objects of other files works in any order.
Table& table() {
    static Table t;
    return t;
}

std::string& program_name() {
    static std::string name;
    return name;
}

}  // namespace

void set_program(std::string argv0) { program_name() = std::move(argv0); }

const std::string& program() noexcept { return program_name(); }

Outcome run(CommandFn command, const std::vector<std::string>& args, JobIO& io) noexcept {
    Outcome outcome;
    try {
        try {
            // An ExitRequest is caught inside the outer try so that the stream check below still
            // runs after it.
            outcome.status = command(args, io);
        } catch (const ExitRequest& request) {
            outcome.status = request.status;
        }
        // Whatever the command wrote must have reached its stream, or its run failed.
        standard_streams::check(io.out);
    } catch (...) {
        // The stream check can throw after a status of, say, 0 was stored; a failed run must carry
        // none.
        outcome.status.reset();
        const std::exception_ptr failure = std::current_exception();
        try {
            std::rethrow_exception(failure);
        } catch (const Interrupted&) {
            outcome.interrupted = true;
        } catch (...) {
        }
        // Describing the failure can itself throw, which would terminate this noexcept function;
        // the interrupted flag, set earlier, survives the fallback.
        try {
            outcome.failure = describe(failure);
            outcome.failure_line = error_line(outcome.failure);
        } catch (...) {
            outcome.failure = {"MemoryError", ""};
            outcome.failure_line = "MemoryError";
        }
    }
    return outcome;
}

void register_command(const std::string& name, CommandFn fn) {
    if (name.empty() || fn == nullptr) throw ValueError("a command needs a name and a function");
    Table& t = table();
    std::lock_guard lock(t.mutex);
    // emplace leaves an existing entry untouched, so a refused registration changes nothing.
    auto [it, inserted] = t.commands.emplace(name, fn);
    if (!inserted && it->second != fn) {
        throw ValueError("command " + py::repr_str(name) + " is already registered");
    }
}

CommandFn find_command(std::string_view name) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.commands.find(name);
    return it == t.commands.end() ? nullptr : it->second;
}

std::vector<std::string> command_names() {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    std::vector<std::string> names;
    names.reserve(t.commands.size());
    for (const auto& [name, fn] : t.commands) names.push_back(name);
    return names;
}

}  // namespace quvenor::core::commands
