// The texts of quvenor's help screen, keyed by short names: group titles, option help texts, the
// description and the epilog.
#pragma once

#include <map>
#include <string>

namespace quvenor::frontend::help_texts {

inline const std::string BOLD = "\x1b[01;1m";
inline const std::string TITLE = "\x1b[01;30m";
inline const std::string BLU = "\x1b[01;34m";
inline const std::string NOC = "\x1b[0m";

// A group title in the bold sequence.
std::string bold(const std::string& title);

// The text table; `version` is the front end's version text.
std::map<std::string, std::string> desc(const std::string& version);

}  // namespace quvenor::frontend::help_texts
