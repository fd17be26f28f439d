// The usage headers: the ordered request headers that describe the user, the program and the run
// to the cloud service, sent by the usage report and by both login requests.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "cloud/http.hpp"
#include "core/value.hpp"

namespace quvenor::cloud {

// What the client itself contributes.
struct UsageFields {
    std::string token;
    std::string userid;
    bool loggedin = false;
};

// Token, User-Hash, Userid, Loggedin, Zmk-Distro, Zmk-Version, Timestamp, Command, Error-Count,
// then the data meter's instances, attributes, classes and file-size-MB from the run report; then
// the seeds (a name already present keeps its place and takes the seed's value); last, every entry
// whose value is empty (or None, zero, false, an empty collection) is dropped.
http::Headers usage_headers(const UsageFields& fields, const std::optional<std::string>& home,
                            std::chrono::system_clock::time_point now, const core::Dict& seeds);

// The first 10 hex digits of the MD5 of the home folder's name without its suffix
// (/Users/ada.king hashes "ada"); "unknown" without a home folder, "UnicodeError" for a name that
// is not UTF-8.
std::string user_hash(const std::optional<std::string>& home);

// The run's activity read from its command words ("login", "measure", "build_RF", ...), nullopt
// when no rule applies.
std::optional<std::string> activity(const core::Value& command_words);

// The local time as Python's isoformat() writes it, with "-" in place of "T":
// 2021-03-04-15:26:07.123456, without the fraction at a whole second.
std::string timestamp(std::chrono::system_clock::time_point t);

// The data meter's counts and the file size from the run report as texts, in that order; empty
// when the run has no data-meter record.
core::Dict csv_specs();

}  // namespace quvenor::cloud
