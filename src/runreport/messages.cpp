/*
 * Leaves up to three traces of each call: a message in the run report, a record in the debug log,
 * and a raised counter with the text in the session. note, warning, error and critical share the
 * two helpers and differ in type, levels and counter; critical also stores its level as the exit
 * code.
 */
#include "runreport/messages.hpp"

#include <string>

#include "runreport/debug_log.hpp"
#include "runreport/session.hpp"

namespace quvenor::runreport {
namespace {

namespace log = core::log;

// Creates the message and writes its record, which names this file as its source whoever calls.
void record_and_log(const char* mtype, std::int64_t level, int log_level, std::string_view msg, const Attached& exc) {
    record_message(Message(mtype, std::string(msg), level, exc));
    logger().log(log_level, msg, exc.failure());
}

void count(const char* counter, std::string_view msg) {
    core::Value& session = get_session();
    core::Value& n = session[counter];
    // Relies on the fresh run report seeding this counter with 0, so the first warning stores 1.
    n = n.as_int() + 1;
    session["messages"].append(std::string(msg));
}

}  // namespace

void note(std::string_view msg, const Attached& exc) {
    record_and_log("NOTE", 0, log::DEBUG, msg, exc);
    count("notes", msg);
}

void warning(std::string_view msg, const Attached& exc) {
    record_and_log("WARNING", 0, log::WARNING, msg, exc);
    count("warnings", msg);
}

void error(std::string_view msg, const Attached& exc) {
    record_and_log("ERROR", 0, log::ERROR, msg, exc);
    count("errors", msg);
}

void critical(std::int64_t level, std::string_view msg, const Attached& exc) {
    record_and_log("CRITICAL", level, log::CRITICAL, msg, exc);
    set_exit_code(level);
    // Critical conditions share the errors counter: one error and one critical leave it at 2.
    count("errors", msg);
}

void report(std::string_view msg, [[maybe_unused]] int verbose_level) { logger().debug(msg); }

}  // namespace quvenor::runreport
