#include "frontend/driver/undecodable.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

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

// `file` with `suffix` put before its extension: data/t.csv, "-utf8" gives data/t-utf8.csv.
std::string beside(const std::string& file, const std::string& suffix) {
    const std::filesystem::path path(file);
    return (path.parent_path() / (path.stem().string() + suffix + path.extension().string())).string();
}

// The text of a file that is not UTF-8 by its byte-order mark (UTF-32 before UTF-16, whose mark
// opens UTF-32LE's), and the iconv name of its encoding. Without a mark: Windows-1252 where the
// bytes that are no UTF-8 include one that Windows-1252 gives a character of 0x80..0x9F (a
// spreadsheet's export with € or ’, which Latin-1 makes control characters of), else Latin-1.
struct Encoding {
    const char* is;
    const char* iconv_name;
};
Encoding encoding_of(const std::string& file) {
    const std::string mark = opening(file, 4);
    if (mark == std::string("\xff\xfe\0\0", 4) || mark == std::string("\0\0\xfe\xff", 4))
        return {"UTF-32, not UTF-8", "UTF-32"};
    if (mark.starts_with("\xff\xfe") || mark.starts_with("\xfe\xff")) return {"UTF-16, not UTF-8", "utf-16"};
    return {"not UTF-8", core::csv::windows_1252_bytes(file) ? "WINDOWS-1252" : "latin1"};
}

using namespace std::string_view_literals;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What follows bzip2's "BZh": the block size, 1 to 9, then the magic number of the first block
// (31 41 59 26 53 59, "1AY&SY") or, in a stream of no data, that of the stream's end.
bool bzip2_goes_on(std::string_view after) {
    return after.size() >= 7 && after[0] >= '1' && after[0] <= '9' &&
           (after.substr(1, 6) == "1AY&SY"sv || after.substr(1, 6) == "\x17\x72\x45\x38\x50\x90"sv);
}

// What follows a PDF document's "%PDF-": its version (1.7, 2.0) and the end of that line.
bool pdf_goes_on(std::string_view after) {
    return after.size() >= 4 && is_digit(after[0]) && after[1] == '.' && is_digit(after[2]) &&
           (after[3] == '\n' || after[3] == '\r');
}

// A file that opens with `bytes`, followed by what `goes_on` takes where it is given (short
// openings that a table's header may also begin with), is `what`, no CSV text; `unpack` (a
// command that writes the unpacked bytes to its standard output) and the file's name without
// `extension` make it one, else `advice` says what to do.
struct Opening {
    std::string_view bytes;
    const char* what;
    const char* unpack;
    const char* extension;
    const char* advice;
    bool (*goes_on)(std::string_view after) = nullptr;
};
constexpr Opening kOpenings[] = {
    {"\x1f\x8b"sv, "compressed with gzip", "gunzip -c", ".gz", nullptr},
    {"BZh"sv, "compressed with bzip2", "bunzip2 -c", ".bz2", nullptr, bzip2_goes_on},
    {"\xfd" "7zXZ\0"sv, "compressed with xz", "xz -dc", ".xz", nullptr},
    {"\x28\xb5\x2f\xfd"sv, "compressed with zstd", "zstd -dc", ".zst", nullptr},
    {"PK\x03\x04"sv, "a ZIP archive, such as an .xlsx or .ods workbook", nullptr, nullptr,
     "open it in its spreadsheet program and save the sheet as CSV UTF-8"},
    {"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"sv, "an older Office document, such as an .xls workbook", nullptr, nullptr,
     "open it in its spreadsheet program and save the sheet as CSV UTF-8"},
    {"%PDF-"sv, "a PDF document", nullptr, nullptr, "save the table it shows as CSV UTF-8 and pass that file",
     pdf_goes_on},
    {"\x7f" "ELF"sv, "a program", nullptr, nullptr, "pass the CSV file of the table"},
};

// The bytes as the messages show them: "1f 8b".
std::string hex_bytes(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        char two[4];
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
        text += (text.empty() ? "" : " ") + std::string(two);
    }
    return text;
}

// The line end of UTF-32 and UTF-16 text, by the encoding's iconv name, UTF-32's first: each holds
// the UTF-16 line end of its byte order.
struct LineEnd {
    const char* encoding;
    std::string_view bytes;  // also the size of a code unit
    bool big_endian;
};
constexpr LineEnd kUnmarkedLineEnds[] = {
    {"UTF-32BE", "\0\0\0\n"sv, true},
    {"UTF-32LE", "\n\0\0\0"sv, false},
    {"UTF-16BE", "\0\n"sv, true},
    {"UTF-16LE", "\n\0"sv, false},
};

// Whether `bytes`, whole code units of `unit` bytes, are UTF-32 or UTF-16 text without a NUL
// character, as Python's codecs decode them: code points up to U+10FFFF, UTF-32 without
// surrogates, UTF-16 with each high surrogate followed by a low one.
bool reads_without_nul(std::string_view bytes, std::size_t unit, bool big_endian) {
    bool high_before = false;
    for (std::size_t i = 0; i < bytes.size(); i += unit) {
        std::uint32_t c = 0;
        for (std::size_t k = 0; k < unit; ++k) {
            c = c << 8 | static_cast<unsigned char>(bytes[big_endian ? i + k : i + unit - 1 - k]);
        }
        const bool high = c >= 0xD800 && c <= 0xDBFF, low = c >= 0xDC00 && c <= 0xDFFF;
        if (c == 0 || (unit == 4 && (c > 0x10FFFF || high || low)) || (unit == 2 && high_before != low)) return false;
        high_before = unit == 2 && high;
    }
    return !high_before;
}

// The iconv name of UTF-16 or UTF-32 text without a byte-order mark, told from the first block of
// the file by the NULs of its first line in that encoding: the line ends at the first line end of
// the encoding, whole code units from the start, and it reads as that encoding's text without a NUL
// character; it holds a NUL byte beside its line end's (an ASCII character, a comma, a quote), or no
// byte of a UTF-8 line end, which a UTF-8 text would. So told, a header of Cyrillic, Greek or CJK
// names (R's write.csv with fileEncoding "UTF-16BE") is told too. A block without such a line end
// is told by the NULs of its first two characters as ASCII ones give them: 00 00 00 xx,
// xx 00 00 00, 00 xx 00 xx, xx 00 xx 00. No UTF-8 header holds a NUL: such text, valid UTF-8 where
// its characters are ASCII, would be read as fields of misread values. Text that opens with a
// byte-order mark is told by its decoding.
const char* unmarked_utf16_or_32(const std::string& bytes) {
    if (bytes.starts_with("\xff\xfe") || bytes.starts_with("\xfe\xff") || bytes.starts_with("\0\0\xfe\xff"sv)) {
        return nullptr;
    }
    for (const LineEnd& end : kUnmarkedLineEnds) {
        const std::size_t unit = end.bytes.size();
        std::size_t at = bytes.find(end.bytes);
        while (at != std::string::npos && at % unit != 0) at = bytes.find(end.bytes, at + 1);
        if (at == std::string::npos) continue;
        const std::string_view line = std::string_view(bytes).substr(0, at);
        if (!reads_without_nul(line, unit, end.big_endian)) continue;
        const auto nuls = std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at + unit), '\0');
        if (nuls > std::count(end.bytes.begin(), end.bytes.end(), '\0') || line.find('\n') == std::string_view::npos) {
            return end.encoding;
        }
    }
    if (bytes.size() < 4) return nullptr;
    const auto nul = [&](std::size_t i) { return bytes[i] == '\0'; };
    if (nul(0) && nul(1) && nul(2) && !nul(3)) return "UTF-32BE";
    if (!nul(0) && nul(1) && nul(2) && nul(3)) return "UTF-32LE";
    if (nul(0) && !nul(1) && nul(2) && !nul(3)) return "UTF-16BE";
    if (!nul(0) && nul(1) && !nul(2) && nul(3)) return "UTF-16LE";
    return nullptr;
}

// The bytes of a file's opening that tell what it is: its kind by its first bytes, and the first
// line of UTF-16 or UTF-32 text.
constexpr std::size_t kOpeningBytes = std::size_t{1} << 16;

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
    const Encoding encoding = encoding_of(file);
    return "Error: " + info.message + " (" + file + ", line " + std::to_string(decoding->line()) + "). The file is " +
           encoding.is + ": save it as UTF-8, e.g. iconv -f " + encoding.iconv_name + " -t utf-8 " + file + " > " +
           beside(file, "-utf8");
}

std::optional<std::string> not_a_table(const std::string& file) {
    const std::string bytes = opening(file, kOpeningBytes);
    for (const Opening& kind : kOpenings) {
        if (!bytes.starts_with(kind.bytes)) continue;
        if (kind.goes_on != nullptr && !kind.goes_on(std::string_view(bytes).substr(kind.bytes.size()))) continue;
        const std::string head = "Error: The file " + file + " is " + kind.what + " (it opens with the bytes " +
                                 hex_bytes(kind.bytes) + "), not a CSV text: ";
        if (kind.unpack == nullptr) return head + kind.advice;
        const std::string unpacked = file.ends_with(kind.extension) && file.size() > std::strlen(kind.extension)
                                         ? file.substr(0, file.size() - std::strlen(kind.extension))
                                         : beside(file, "-unpacked");
        return head + "unpack it first, e.g. " + kind.unpack + " " + file + " > " + unpacked;
    }
    if (const char* encoding = unmarked_utf16_or_32(bytes)) {
        return "Error: The file " + file + " is " + encoding + " text without a byte-order mark (it opens with the bytes " +
               hex_bytes(std::string_view(bytes).substr(0, 4)) + "), not UTF-8: save it as UTF-8, e.g. iconv -f " +
               encoding + " -t utf-8 " + file + " > " + beside(file, "-utf8");
    }
    return std::nullopt;
}

}  // namespace quvenor::frontend::driver
