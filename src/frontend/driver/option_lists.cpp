/*
 * Cuts and joins comma lists without trimming blanks or dropping empty pieces, so joining the
 * pieces of a text gives that text back.
 */
#include "frontend/driver/option_lists.hpp"

namespace quvenor::frontend::driver {

std::vector<std::string> option_list(std::string_view text) {
    std::vector<std::string> pieces;
    if (text.empty()) return pieces;
    for (;;) {
        const auto comma = text.find(',');
        pieces.emplace_back(text.substr(0, comma));
        if (comma == std::string_view::npos) return pieces;
        text.remove_prefix(comma + 1);
    }
}

// The reverse has one exception: a single empty piece joins to "", which option_list cuts into no
// piece.
std::string join_option_list(const std::vector<std::string>& pieces) {
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) joined += ',';
        joined += pieces[i];
    }
    return joined;
}

}  // namespace quvenor::frontend::driver
