/*
 * Holds the run's document and its recorded messages in one State that is swapped as a whole.
 * record_message stores a message twice, as a mapping in the document and as an object with its
 * failure in the vector, in the same order. FreshRunReport installs a new State and its destructor
 * puts the old one back.
 */
#include "runreport/run_report.hpp"

#include "core/errors.hpp"
#include "runreport/state.hpp"

namespace quvenor::runreport {

using core::Value;

namespace detail {

std::unique_ptr<State> fresh_state() {
    auto s = std::make_unique<State>();
    s->report = std::make_shared<Value>(Value::dict({
        {"command", Value::list()},
        {"session", Value::dict({{"warnings", 0}, {"errors", 0}, {"notes", 0}, {"messages", Value::list()}})},
        {"messages", Value::list()},
    }));
    s->engine = reporting::Reporting(s->report);
    return s;
}

namespace {
// Never destroyed, so that code running at exit may still record.
std::unique_ptr<State>& current() {
    static auto* s = new std::unique_ptr<State>(fresh_state());
    return *s;
}
}  // namespace

State& state() { return *current(); }

std::unique_ptr<State> replace_state(std::unique_ptr<State> next) {
    current().swap(next);
    // next now holds the replaced state; the engine is rebuilt on the incoming document, also when
    // an earlier state returns.
    current()->engine = reporting::Reporting(current()->report);
    return next;
}

}  // namespace detail

std::string Attached::text() const {
    // Tested first because an attached empty text must give "" and not "None".
    if (none_) return "None";
    if (failure_) return core::describe(failure_).message;
    return text_;
}

Message::Message(std::string mtype, std::string blurb, std::int64_t level, Attached error)
    : mtype_(std::move(mtype)), blurb_(std::move(blurb)), level_(level), error_(std::move(error)) {}

Value Message::mapping() const {
    return Value::dict({{"mtype", mtype_}, {"blurb", blurb_}, {"level", level_}, {"err", error_.text()}});
}

Value Message::state() const {
    Value s = Value::dict({{"mtype", mtype_}, {"blurb", blurb_}, {"level", level_}});
    if (!error_.is_none()) s["err"] = error_.text();
    return s;
}

Value& report_output() { return *detail::state().report; }

std::shared_ptr<Value> report_data() { return detail::state().report; }

const Message& record_message(Message message) {
    detail::State& s = detail::state();
    (*s.report)["messages"].append(message.mapping());
    // Moved only after mapping() has read it above.
    s.messages.push_back(std::move(message));
    // Valid only until the next record_message, whose push_back may reallocate the vector.
    return s.messages.back();
}

const std::vector<Message>& messages() { return detail::state().messages; }

struct FreshRunReport::Saved {
    std::unique_ptr<detail::State> state;
};

FreshRunReport::FreshRunReport() : saved_(new Saved{detail::replace_state(detail::fresh_state())}) {}

// Nested objects must end in reverse order of creation, or an outdated state would be left in
// force.
FreshRunReport::~FreshRunReport() { detail::replace_state(std::move(saved_->state)); }

}  // namespace quvenor::runreport
