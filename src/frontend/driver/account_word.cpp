/*
 * Upper-cases the first input word byte by byte, so that commands match in any letter case; no
 * input gives an empty word.
 */
#include "frontend/driver/account_word.hpp"

#include "frontend/args.hpp"

#include <string_view>

namespace quvenor::frontend::driver {

std::string command_word(const options::Args& args) {
    if (args.input.empty()) return "";
    const std::string_view word = args.input.front();
    std::string upper;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const std::string_view rest = word.substr(i);
        if (rest.starts_with("\u0131")) {  // dotless i
            upper += 'I';
            // Both special letters take two bytes in UTF-8, so this skips the second one.
            ++i;
        } else if (rest.starts_with("\u017f")) {  // long s
            upper += 'S';
            ++i;
        } else {
            const char c = word[i];
            // Bytes of other non-ASCII characters lie outside a to z and pass unchanged.
            upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        }
    }
    return upper;
}

}  // namespace quvenor::frontend::driver
