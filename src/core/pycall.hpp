// Python's texts for a call that does not fit its function's signature, as the TypeError messages
// that Python gives: `who` is the function's name as Python shows it ("do_int", "buildModel"),
// without the parentheses, which these texts add.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quvenor::core::py {

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'", as Python lists missing arguments.
std::string quoted_names(const std::vector<std::string>& names);
// "f() missing 1 required positional argument: 'a'", "... 2 required positional arguments: 'a' and 'b'".
std::string missing_positional(std::string_view who, const std::vector<std::string>& names);
// A function of `required` to `accepted` positional parameters given `given` of them:
// "f() takes 2 positional arguments but 3 were given", "f() takes from 1 to 3 positional arguments
// but 4 were given", "f() takes 0 positional arguments but 1 was given".
std::string too_many_positional(std::string_view who, std::size_t required, std::size_t accepted, std::size_t given);
// "f() got an unexpected keyword argument 'x'"
std::string unexpected_keyword(std::string_view who, std::string_view name);
// "f() got multiple values for argument 'x'"
std::string multiple_values(std::string_view who, std::string_view name);
// "f() takes no keyword arguments"
std::string no_keyword_arguments(std::string_view who);
// A built-in function's count of its arguments, with `takes` what it takes: "f() takes no
// arguments (1 given)", "f() takes exactly 1 argument (2 given)".
std::string takes_given(std::string_view who, std::string_view takes, std::size_t given);

}  // namespace quvenor::core::py
