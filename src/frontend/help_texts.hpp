// The texts around quvenor's help screen: the bold of the group titles, the description and the
// epilog. The entries' own help texts stand on the entries (options.cpp).
#pragma once

#include <string>

namespace quvenor::frontend::help_texts {

// A group title in the bold sequence.
std::string bold(const std::string& title);

// The description: the product's title line with `version`, the front end's version text.
std::string prolog(const std::string& version);

// The examples after the entries.
std::string epilog();

}  // namespace quvenor::frontend::help_texts
