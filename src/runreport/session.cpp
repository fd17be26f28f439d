/*
 * Reads and changes the command list and session mapping inside the run report, keeping no copy
 * here. session() trims a text, merges a mapping through deep_merge where one is already stored,
 * then logs the value it was given; set_exit_code bypasses both steps.
 */
#include "runreport/session.hpp"

#include "core/pytext.hpp"
#include "runreport/debug_log.hpp"
#include "runreport/run_report.hpp"

namespace quvenor::runreport {

using core::Value;

void command(const std::vector<std::string>& args) {
    Value& list = get_command();
    for (const auto& word : args) list.append(word);
}

void session(std::string_view key, Value value) {
    if (value.is_str()) value = core::py::rstrip(value.as_str());
    Value& store = get_session();
    const Value* old = store.find(key);
    bool merge = value.is_dict() && old != nullptr && old->truthy();
    bool shown = logger().is_enabled_for(core::log::DEBUG);
    // Rendered before the store, which may move value away; the log thus shows the trimmed value
    // passed in, not the merged result.
    std::string text = shown ? core::py::str(value) : "";
    // deep_merge builds a new value, so old is read in full before its own slot is overwritten.
    store.as_dict().set(key, merge ? deep_merge(*old, value) : std::move(value));
    if (shown) logger().debug("session info - " + std::string(key) + ": " + text);
}

Value get_session_value(std::string_view key) { return get_session().get(key); }

Value get_critical_exit_code() { return get_session_value("exit_code"); }

void set_exit_code(std::int64_t level) { get_session().as_dict().set("exit_code", level); }

Value& get_command() { return report_output()["command"]; }

Value& get_session() { return report_output()["session"]; }

Value deep_merge(const Value& x, const Value& y) {
    // Two mappings: overlapping keys merged, then copies of keys only in x, then only in y.
    if (x.is_dict() && y.is_dict()) {
        // Merging {a: [1], b: 2} with {c: 3, a: [4]} gives {a: [1, 4], b: 2, c: 3}.
        core::Dict merged;
        for (const auto& [key, value] : x.as_dict()) {
            if (const Value* other = y.as_dict().find(key)) merged.set(key, deep_merge(value, *other));
        }
        for (const auto& [key, value] : x.as_dict()) {
            if (!y.as_dict().contains(key)) merged.set(key, value);
        }
        for (const auto& [key, value] : y.as_dict()) {
            if (!x.as_dict().contains(key)) merged.set(key, value);
        }
        return Value(std::move(merged));
    }
    // Two lists: the elements of x followed by those of y.
    if (x.is_list() && y.is_list()) {
        core::List joined = x.as_list();
        joined.insert(joined.end(), y.as_list().begin(), y.as_list().end());
        return Value(std::move(joined));
    }
    // Any other pair is not merged: an error line, and None.
    logger().error(std::string("merging two things.. ") + x.type_name() + " " + y.type_name());
    // A number or text under the same key in both mappings therefore ends as None, even when the
    // two are equal.
    return Value();
}

}  // namespace quvenor::runreport
