// Runs a scripted sequence of message, session and ending steps inside the run wrapper, the way
// the compiler's main runs the driver, so that statuses, streams and the JSON report can be checked
// in a real process.
//
//   runreport_probe [-json TARGET] [-y] [-v N] STEP...
//
// Steps: note T | warning T | error T | report T | error-exc T E (an attached ValueError(E)) |
// critical N T | session KEY JSON | exitcode N | exit N | interrupt | fail T (a RuntimeError(T)).
// A bad command line ends the run with status 2.
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/exit_status.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "runreport/debug_log.hpp"
#include "runreport/json_target.hpp"
#include "runreport/messages.hpp"
#include "runreport/run_wrapper.hpp"
#include "runreport/session.hpp"

namespace {

using namespace quvenor;

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "usage: runreport_probe [-json TARGET] [-y] [-v N] STEP...\nrunreport_probe: error: " << problem
              << std::endl;
    throw core::ExitRequest{2};
}

class Words {
public:
    explicit Words(const std::vector<std::string>& words) : words_(words) {}
    bool done() const { return next_ == words_.size(); }
    const std::string& peek() const { return words_[next_]; }
    const std::string& take(const std::string& what) {
        if (done()) usage(what + " is missing");
        return words_[next_++];
    }
    int number(const std::string& what) { return static_cast<int>(core::py::parse_int(take(what))); }

private:
    const std::vector<std::string>& words_;
    std::size_t next_ = 0;
};

void run_step(const std::string& step, Words& words) {
    if (step == "note") return runreport::note(words.take("text"));
    if (step == "warning") return runreport::warning(words.take("text"));
    if (step == "error") return runreport::error(words.take("text"));
    if (step == "report") return runreport::report(words.take("text"));
    if (step == "error-exc") {
        std::string text = words.take("text");
        return runreport::error(text, std::make_exception_ptr(core::ValueError(words.take("error text"))));
    }
    if (step == "critical") {
        int level = words.number("level");
        return runreport::critical(level, words.take("text"));
    }
    if (step == "session") {
        std::string key = words.take("key");
        return runreport::session(key, core::json::parse(words.take("JSON value")));
    }
    if (step == "exitcode") return runreport::set_exit_code(words.number("status"));
    if (step == "exit") throw core::ExitRequest{words.number("status")};
    if (step == "interrupt") throw core::Interrupted{};
    if (step == "fail") throw core::RuntimeError(words.take("text"));
    usage("unknown step '" + step + "'");
}

void run(const std::vector<std::string>& args) {
    Words words(args);
    std::optional<std::string> json;
    bool overwrite_ok = false;
    int verbosity = 1;
    while (!words.done() && words.peek().starts_with('-')) {
        std::string option = words.take("option");
        if (option == "-json") {
            json = words.take("-json value");
        } else if (option == "-y") {
            overwrite_ok = true;
        } else if (option == "-v") {
            verbosity = words.number("-v value");
        } else {
            usage("unknown option '" + option + "'");
        }
    }
    runreport::set_how_verbose(verbosity);
    runreport::set_json_out(json, overwrite_ok);
    while (!words.done()) {
        std::string step = words.take("step");
        run_step(step, words);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        runreport::set_up_debug_log();
        runreport::command(args);
        runreport::run_wrapped([&args] { run(args); });
    } catch (...) {
        return core::exit_status::from_ending("runreport_probe", std::current_exception());
    }
    return core::exit_status::from_ending("runreport_probe", nullptr);
}
