#include "frontend/driver/undecodable.hpp"

#include <filesystem>
#include <fstream>

#include "core/csv.hpp"

namespace quvenor::frontend::driver {

namespace {

// The first `n` bytes of `file`, fewer when it is shorter; empty when it cannot be read.
std::string opening(const std::string& file, std::size_t n) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes(n, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(n));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

// Whether `file` opens with a UTF-16 byte-order mark (FF FE or FE FF).
bool opens_as_utf16(const std::string& file) {
    const std::string mark = opening(file, 2);
    return mark == "\xff\xfe" || mark == "\xfe\xff";
}

// `file` with `suffix` put before its extension: data/t.csv, "-utf8" gives data/t-utf8.csv.
std::string beside(const std::string& file, const std::string& suffix) {
    const std::filesystem::path path(file);
    return (path.parent_path() / (path.stem().string() + suffix + path.extension().string())).string();
}

constexpr const char* QUOTE_ADVICE =
    "Close the quote, or write a '\"' that is part of the text as '\"\"'.";

}  // namespace

std::string failure_message(const std::exception& failure, const core::ErrorInfo& info, const std::string& file) {
    if (const auto* quoted = dynamic_cast<const core::csv::Error*>(&failure);
        quoted != nullptr && quoted->quote_line() != 0) {
        const std::string line = std::to_string(quoted->quote_line());
        // The reader's own text for a quote that the end of the file closed; else a field grown past
        // the limit inside the quotes.
        if (info.message == "line " + line + " opens a quoted field that never closes")
            return "Error: " + info.message + " (" + file + "): from its '\"' on, the rest of the file would be one field. " +
                   QUOTE_ADVICE;
        return "Error: " + info.message + " (" + file + ", line " + line + "): the field is quoted from line " + line +
               " on, and a quote that never closes takes in the rest of the file. " + QUOTE_ADVICE;
    }
    const auto* decoding = dynamic_cast<const core::csv::DecodeError*>(&failure);
    if (decoding == nullptr || decoding->line() == 0) return "Error: " + info.message;
    const bool utf16 = opens_as_utf16(file);
    return "Error: " + info.message + " (" + file + ", line " + std::to_string(decoding->line()) + "). The file is " +
           (utf16 ? "UTF-16, not UTF-8" : "not UTF-8") + ": save it as UTF-8, e.g. iconv -f " +
           (utf16 ? "utf-16" : "latin1") + " -t utf-8 " + file + " > " + beside(file, "-utf8");
}

std::optional<std::string> not_a_table(const std::string& file) {
    const std::string bytes = opening(file, 4);
    if (bytes.starts_with("\x1f\x8b"))
        return "Error: The file " + file +
               " is compressed with gzip (it opens with the bytes 1f 8b), not a CSV text: unpack it first, e.g. "
               "gunzip -c " + file + " > " + beside(file, "-unpacked");
    if (bytes == std::string("PK\x03\x04", 4))
        return "Error: The file " + file +
               " is a ZIP archive, such as an .xlsx or .ods workbook (it opens with the bytes 50 4b 03 04), not a "
               "CSV text: open it in its spreadsheet program and save the sheet as CSV UTF-8";
    return std::nullopt;
}

}  // namespace quvenor::frontend::driver
