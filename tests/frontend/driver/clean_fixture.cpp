/*
 * Splits an option string at blanks, puts the input name before the words and has them parsed into
 * the run's arguments, the parser's text streams being dropped.
 */
#include "frontend/driver/clean_fixture.hpp"

#include <sstream>

#include "frontend/options.hpp"

namespace quvenor::frontend::driver::testing {

void CleanFixture::set_options(const std::string& input, const std::string& options) {
    std::vector<std::string> words{input};
    std::istringstream split(options);
    for (std::string word; split >> word;) words.push_back(word);
    std::ostringstream out, err;
    options::parse_into(run_.ARGS, {}, words, out, err);
}

}  // namespace quvenor::frontend::driver::testing
