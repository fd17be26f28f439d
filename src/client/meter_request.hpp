// The common request steps of the meter facade, read from an operation row: the files the row
// sends, its remote method called with the session token first and every file by its base name,
// and the files it fetches afterwards. A request's arguments come in the row's parameter order,
// None where the caller left one out; the row's later parameters are not sent at all.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "backend/jobs/operations.hpp"
#include "client/meter.hpp"
#include "core/value.hpp"

namespace quvenor::client::request {

// A caller's argument as a request passes it on; left out (nullopt) is None.
template <class T>
core::Value value_of(const std::optional<T>& v) {
    return v ? core::Value(*v) : core::Value();
}
template <class T>
core::Value value_of(const T& v) {
    return core::Value(v);
}
template <class... T>
std::vector<core::Value> given(const T&... args) {
    return {value_of(args)...};
}

// The argument for `p` after defaults: `arg` unless it was left out, else the file's default
// name, else the row's default; a ValueError naming `p` when the row has neither.
core::Value defaulted(const jobs::Parameter& p, const core::Value& arg);

// `method` on the facade's endpoint with the session token, asked of `tovrel` now, before `args`.
core::Value with_token(std::string_view method, std::vector<core::Value> args);

// Sends the row's files in order (`upload`: the caller asked for the upload), then calls the
// row's method with the token and `args` after defaults, every file by its base name.
core::Value call(const jobs::Operation& op, const std::vector<core::Value>& args, bool upload = false);

// Fetches the row's result files from the working folder by their base names: each to `target`
// when one is given, else to the path that its argument names.
void fetch(const jobs::Operation& op, const std::vector<core::Value>& args, const File& target = std::nullopt);

}  // namespace quvenor::client::request
