#include "frontend/driver/clean_fixture.hpp"

#include <sstream>

#include "frontend/args.hpp"
#include "frontend/options.hpp"

namespace quvenor::frontend::driver::testing {

void CleanFixture::set_options(const std::string& input, const std::string& options) {
    std::vector<std::string> words{input};
    std::istringstream split(options);
    for (std::string word; split >> word;) words.push_back(word);
    std::ostringstream out, err;
    run_.ARGS = options::parse({}, words, out, err);
}

}  // namespace quvenor::frontend::driver::testing
