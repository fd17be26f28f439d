#include "frontend/driver/undecodable.hpp"

#include <filesystem>
#include <fstream>

#include "core/csv.hpp"

namespace quvenor::frontend::driver {

namespace {

// Whether `file` opens with a UTF-16 byte-order mark (FF FE or FE FF); false when it cannot be read.
bool opens_as_utf16(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    char mark[2] = {};
    if (!in.read(mark, sizeof mark)) return false;
    const std::string opening(mark, sizeof mark);
    return opening == "\xff\xfe" || opening == "\xfe\xff";
}

}  // namespace

std::string failure_message(const std::exception& failure, const core::ErrorInfo& info, const std::string& file) {
    const auto* decoding = dynamic_cast<const core::csv::DecodeError*>(&failure);
    if (decoding == nullptr || decoding->line() == 0) return "Error: " + info.message;
    const std::filesystem::path path(file);
    const std::string converted =
        (path.parent_path() / (path.stem().string() + "-utf8" + path.extension().string())).string();
    const bool utf16 = opens_as_utf16(file);
    return "Error: " + info.message + " (" + file + ", line " + std::to_string(decoding->line()) + "). The file is " +
           (utf16 ? "UTF-16, not UTF-8" : "not UTF-8") + ": save it as UTF-8, e.g. iconv -f " +
           (utf16 ? "utf-16" : "latin1") + " -t utf-8 " + file + " > " + converted;
}

}  // namespace quvenor::frontend::driver
