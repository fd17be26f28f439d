// The run report: the one document in which a run records its command line, its session values
// and every message raised for the user, and the message record that each message becomes.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/value.hpp"

namespace quvenor::runreport {

// What a caller attaches to a message: nothing, a caught failure, or a text in its place.
class Attached {
public:
    Attached() = default;
    Attached(std::exception_ptr failure) : failure_(std::move(failure)), none_(!failure_) {}
    Attached(std::string text) : text_(std::move(text)), none_(false) {}
    Attached(const char* text) : Attached(std::string(text)) {}

    bool is_none() const noexcept { return none_; }
    // The caught failure, null when a text or nothing is attached.
    const std::exception_ptr& failure() const noexcept { return failure_; }
    // "None" when nothing is attached; the failure's own text (for an ExitRequest its status in
    // decimal, for an Interrupted the empty text); an attached text as it is.
    std::string text() const;

private:
    std::exception_ptr failure_;
    std::string text_;
    bool none_ = true;
};

// One message of the run. Its mapping, the form in the run report, has the keys mtype, blurb,
// level and err; the attached failure itself stays beside it, inside the process.
class Message {
public:
    Message(std::string mtype, std::string blurb, std::int64_t level, Attached error = {});

    const std::string& mtype() const noexcept { return mtype_; }
    const std::string& blurb() const noexcept { return blurb_; }
    std::int64_t level() const noexcept { return level_; }
    const Attached& error() const noexcept { return error_; }

    // The four-key mapping, err being error().text().
    core::Value mapping() const;
    // The state form: mtype, blurb and level, and err only when something is attached.
    core::Value state() const;

private:
    std::string mtype_;
    std::string blurb_;
    std::int64_t level_;
    Attached error_;
};

// The process's run report: {"command": [], "session": {"warnings": 0, "errors": 0, "notes": 0,
// "messages": []}, "messages": []} when first used. Used on the main thread only.
core::Value& report_output();
// The same document as a shared handle: the report engine's document (Reporting's data), from
// which every console section renders.
std::shared_ptr<core::Value> report_data();

// Appends the message's mapping to the run report's messages, and the message beside it; changes
// nothing else (no count, no session text, no log record). Returns the recorded message.
const Message& record_message(Message message);
// Every recorded message with its attached failure, in the order of the run report's list.
const std::vector<Message>& messages();

// Puts a fresh run report (and JSON target) in place for the life of the object, restoring the
// previous one afterwards; for tests that need a run of their own in one process.
class FreshRunReport {
public:
    FreshRunReport();
    ~FreshRunReport();
    FreshRunReport(const FreshRunReport&) = delete;
    FreshRunReport& operator=(const FreshRunReport&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

}  // namespace quvenor::runreport
