/*
 * Puts each message together by plain concatenation and returns it, throwing no TypeError itself.
 * Nothing checks that the counts and names really describe a bad call, so that is left to the
 * caller.
 */
#include "core/pycall.hpp"

namespace quvenor::core::py {

namespace {

// Adds "s" for every count but 1, so 0 gives "0 positional arguments"; `word` must be a singular
// with a regular plural.
std::string counted(std::size_t n, std::string_view word) {
    return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

}  // namespace

std::string quoted_names(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Two names are joined without a comma; of three, i = 1 puts ", " before its name and i =
        // 2, the last, ", and ".
        if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        out += "'" + names[i] + "'";
    }
    return out;
}

std::string missing_positional(std::string_view who, const std::vector<std::string>& names) {
    return std::string(who) + "() missing " + counted(names.size(), "required positional argument") + ": " +
           quoted_names(names);
}

std::string too_many_positional(std::string_view who, std::size_t required, std::size_t accepted, std::size_t given) {
    // The range form is always plural, even "from 0 to 1 positional arguments".
    const std::string takes = required == accepted ? counted(accepted, "positional argument")
                                                   : "from " + std::to_string(required) + " to " +
                                                         std::to_string(accepted) + " positional arguments";
    return std::string(who) + "() takes " + takes + " but " + std::to_string(given) +
           (given == 1 ? " was given" : " were given");
}

std::string unexpected_keyword(std::string_view who, std::string_view name) {
    return std::string(who) + "() got an unexpected keyword argument '" + std::string(name) + "'";
}

std::string multiple_values(std::string_view who, std::string_view name) {
    return std::string(who) + "() got multiple values for argument '" + std::string(name) + "'";
}

std::string no_keyword_arguments(std::string_view who) { return std::string(who) + "() takes no keyword arguments"; }

// `takes` goes in unchanged, so its wording must already agree in number.
std::string takes_given(std::string_view who, std::string_view takes, std::size_t given) {
    return std::string(who) + "() takes " + std::string(takes) + " (" + std::to_string(given) + " given)";
}

}  // namespace quvenor::core::py
