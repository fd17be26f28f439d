// Numeric tables in the comma-separated text of numpy's loadtxt and savetxt.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/csv.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/parallel.hpp"
#include "core/pytext.hpp"

namespace quvenor::core::csv {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Where a plain decimal may start: a digit or '.', after an optional '-'.
bool plain_number_start(const char* p) {
    if (*p == '-') ++p;
    return is_digit(*p) || *p == '.';
}

// A plain decimal ("17", "0.123456", "-3.5e-05") whose digits form an integer of at most 2^53
// and whose power of ten is at most 22 away: both are exact doubles, so one correctly rounded
// multiplication or division gives the correctly rounded value. Returns the end of the number,
// or nullptr for any other text (the general parsers decide on it).
const char* parse_exact_decimal(const char* p, double& value) {
    static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const bool negative = *p == '-';
    if (negative) ++p;
    std::uint64_t digits = 0;
    int count = 0;
    int fraction = 0;
    for (; is_digit(*p); ++p, ++count) digits = digits * 10 + static_cast<unsigned>(*p - '0');
    if (*p == '.') {
        for (++p; is_digit(*p); ++p, ++count, ++fraction) digits = digits * 10 + static_cast<unsigned>(*p - '0');
    }
    if (count == 0 || count > 19 || digits > (std::uint64_t{1} << 53)) return nullptr;
    int exponent = 0;
    if (*p == 'e' || *p == 'E') {
        ++p;
        const bool down = *p == '-';
        if (*p == '-' || *p == '+') ++p;
        if (!is_digit(*p)) return nullptr;
        for (int n = 0; is_digit(*p); ++p, ++n) {
            if (n == 4) return nullptr;
            exponent = exponent * 10 + (*p - '0');
        }
        if (down) exponent = -exponent;
    }
    const int scale = exponent - fraction;
    if (scale < -22 || scale > 22) return nullptr;
    const double magnitude = static_cast<double>(digits);
    value = scale < 0 ? magnitude / kPowersOfTen[-scale] : magnitude * kPowersOfTen[scale];
    if (negative) value = -value;
    return p;
}

// End of the cell that starts at p: the next ',', line end or comment.
const char* cell_end(const char* p) {
    while (*p != ',' && *p != '\n' && *p != '#') ++p;
    return p;
}

// A cell as numpy reads it: white space around the number, Python's float grammar without
// digit separators, ASCII only.
bool parse_cell(std::string_view text, double& value) {
    const std::string number = py::strip(text);
    for (const char c : number) {
        if (c == '_' || static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return py::try_parse_float(number, value);
}

// Reserves room in `table` for the cells of a whole input of `total` bytes, estimated from the
// `cells` of its first `sample` bytes (2 % more, since the numbers' widths vary).
void reserve_estimated(Table& table, std::size_t cells, std::size_t sample, std::uint64_t total) {
    if (sample == 0 || total <= sample) return;
    const double estimate = static_cast<double>(cells) * (static_cast<double>(total) / static_cast<double>(sample));
    table.data.reserve(static_cast<std::size_t>(estimate * 1.02) + 1024);
}

// Collects the cells of complete lines (each ended by "\n") into a table.
class TableParser {
public:
    void parse(const char* p, const char* end) {
        end_ = end;
        while (p != end) {
            if (*p == '\n' || *p == '#') {
                p = next_line(p);
                continue;
            }
            p = parse_row(p);
        }
    }

    // Reserves room for the whole input, estimated from the cells of its first `sample` bytes,
    // so that a large table is not moved while it grows. Filling fresh memory page by page would
    // cost more than parsing the numbers that go into it: the room comes faulted in on huge pages
    // (core::LargeVector).
    void reserve_for(std::size_t sample, std::uint64_t total) { reserve_estimated(table_, table_.data.size(), sample, total); }

    Table finish() {
        if (table_.rows == 0) table_.cols = 1;
        return std::move(table_);
    }

private:
    const char* next_line(const char* p) const {
        return static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end_ - p))) + 1;
    }

    // Number of cells in the line that starts at p.
    static std::size_t cells_in_line(const char* p) {
        std::size_t n = 1;
        for (; *p != '\n' && *p != '#'; ++p) n += *p == ',';
        return n;
    }

    // Rows must keep the first row's width; numpy counts rows from 1 here.
    void check_width(std::size_t cells) const {
        if (table_.rows == 0 || cells == table_.cols) return;
        throw ValueError("the number of columns changed from " + std::to_string(table_.cols) + " to " +
                         std::to_string(cells) + " at row " + std::to_string(table_.rows + 1) +
                         "; use `usecols` to select a subset and avoid this error");
    }

    // A cell that is not a number; a row of the wrong width is reported first, as numpy splits
    // a whole row before it converts any cell.
    [[noreturn]] void bad_cell(const char* line, const char* cell, const char* end, std::size_t col) const {
        check_width(cells_in_line(line));
        throw ValueError("could not convert string " +
                         py::repr_str(std::string_view(cell, static_cast<std::size_t>(end - cell))) +
                         " to float64 at row " + std::to_string(table_.rows) + ", column " +
                         std::to_string(col + 1) + ".");
    }

    const char* parse_row(const char* line) {
        const char* p = line;
        std::size_t col = 0;
        for (;;) {
            if (table_.rows != 0 && col == table_.cols) check_width(cells_in_line(line));
            const char* q = p;
            while (is_blank(*q)) ++q;
            double value = 0;
            bool plain = false;
            if (plain_number_start(q)) {
                const char* stop = parse_exact_decimal(q, value);
                if (stop == nullptr) {
                    const auto [general_stop, ec] = std::from_chars(q, end_, value);
                    if (ec == std::errc()) stop = general_stop;
                }
                if (stop != nullptr) {
                    q = stop;
                    while (is_blank(*q)) ++q;
                    plain = *q == ',' || *q == '\n' || *q == '#';
                }
            }
            if (!plain) {
                q = cell_end(p);
                if (!parse_cell(std::string_view(p, static_cast<std::size_t>(q - p)), value)) {
                    bad_cell(line, p, q, col);
                }
            }
            table_.data.push_back(value);
            ++col;
            if (*q != ',') {
                check_width(col);
                if (table_.rows == 0) table_.cols = col;
                ++table_.rows;
                return *q == '\n' ? q + 1 : next_line(q);
            }
            p = q + 1;
        }
    }

    Table table_;
    const char* end_ = nullptr;  // end of the lines being parsed
};

// `size` is the input's length in bytes, where known, or 0.
Table read_table(TextInput input, std::uint64_t size) {
    TableParser parser;
    std::string buf;
    std::uint64_t parsed = 0;
    while (input.read(buf)) {
        const auto* last = static_cast<const char*>(memrchr(buf.data(), '\n', buf.size()));
        if (last == nullptr) continue;
        const std::size_t whole = static_cast<std::size_t>(last - buf.data()) + 1;
        parser.parse(buf.data(), buf.data() + whole);
        if (parsed == 0) parser.reserve_for(whole, size);
        parsed += whole;
        buf.erase(0, whole);
    }
    if (!buf.empty()) {
        buf += '\n';
        parser.parse(buf.data(), buf.data() + buf.size());
    }
    return parser.finish();
}

// The text of one piece of whole lines that a parser takes at once; a batch of one piece per
// processor is parsed side by side, so the text and rows held beside the table stay about two
// mebibytes per processor.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

// read_table with the lines of each batch parsed by pieces side by side, each piece's rows
// appended in order. None where a piece fails or holds rows of another width than the table's
// first row: the table is then read one line after another, which raises what it raises there.
std::optional<Table> read_table_in_pieces(TextInput input, std::uint64_t size, unsigned workers) {
    Table table;
    std::string buf;
    std::uint64_t parsed = 0;
    bool more = true;
    while (more) {
        while (more && buf.size() < workers * kPieceBytes) more = input.read(buf);
        if (!more && !buf.empty() && buf.back() != '\n') buf += '\n';
        const auto* last = static_cast<const char*>(memrchr(buf.data(), '\n', buf.size()));
        if (last == nullptr) continue;
        const std::size_t whole = static_cast<std::size_t>(last - buf.data()) + 1;
        // Pieces of about kPieceBytes, each ended by a line end.
        std::vector<std::pair<std::size_t, std::size_t>> pieces;
        for (std::size_t from = 0; from < whole;) {
            std::size_t to = whole;
            if (whole - from > kPieceBytes) {
                const void* end = std::memchr(buf.data() + from + kPieceBytes - 1, '\n', whole - from - kPieceBytes + 1);
                to = static_cast<std::size_t>(static_cast<const char*>(end) - buf.data()) + 1;
            }
            pieces.emplace_back(from, to);
            from = to;
        }
        std::vector<std::optional<Table>> tables(pieces.size());
        parallel_for(pieces.size(), 0, [&](std::size_t i) {
            try {
                TableParser parser;
                parser.parse(buf.data() + pieces[i].first, buf.data() + pieces[i].second);
                tables[i] = parser.finish();
            } catch (const ValueError&) {
            }
        });
        for (std::optional<Table>& piece : tables) {
            if (!piece) return std::nullopt;
            if (piece->rows == 0) continue;
            if (table.rows == 0) {
                table.cols = piece->cols;
            } else if (piece->cols != table.cols) {
                return std::nullopt;
            }
            if (parsed == 0 && table.data.empty()) {
                // Room for the whole input, estimated from this batch.
                std::size_t cells = 0;
                for (const std::optional<Table>& t : tables) cells += t ? t->data.size() : 0;
                reserve_estimated(table, cells, whole, size);
            }
            table.data.insert(table.data.end(), piece->data.begin(), piece->data.end());
            table.rows += piece->rows;
            piece.reset();
        }
        parsed += whole;
        buf.erase(0, whole);
    }
    if (table.rows == 0) table.cols = 1;
    return table;
}

}  // namespace

Table load_table(const std::string& path) {
    std::error_code unknown;
    const std::uintmax_t size = std::filesystem::file_size(path, unknown);
    const unsigned workers = processors();
    if (workers > 1) {
        if (std::optional<Table> table = read_table_in_pieces(TextInput::open(path), unknown ? 0 : size, workers))
            return std::move(*table);
    }
    return read_table(TextInput::open(path), unknown ? 0 : size);
}

Table parse_table(std::string_view text) { return read_table(TextInput::of_text(std::string(text)), text.size()); }

namespace {

// Cells formatted into one block of text at a time, and the bytes a cell may take: the longest
// float repr ("-2.2250738585072014e-308") and the comma or line end after it.
constexpr std::size_t kCellsPerBlock = std::size_t{1} << 16;
constexpr std::size_t kCellBytes = 25;

// The text of the rows row_at(first) .. row_at(last - 1) of `table` written at `out`, which has
// room for them and a float repr writer's room beyond; returns its end.
template <typename RowAt>
char* format_rows(const Table& table, std::size_t first, std::size_t last, RowAt row_at, char* out) {
    for (std::size_t i = first; i < last; ++i) {
        const double* row = table.data.data() + row_at(i) * table.cols;
        for (std::size_t c = 0; c < table.cols; ++c) {
            if (c != 0) *out++ = ',';
            out = py::write_float_repr(out, row[c]);
        }
        *out++ = '\n';
    }
    return out;
}

// The text of the rows row_at(0) .. row_at(count - 1) of `table`, handed to `sink` in order a
// block at a time. The blocks are formatted a few per processor at once, then handed over.
template <typename RowAt, typename Sink>
void hand_rows(const Table& table, std::size_t count, RowAt row_at, Sink sink) {
    const std::size_t block_rows = std::max<std::size_t>(1, kCellsPerBlock / std::max<std::size_t>(table.cols, 1));
    const std::size_t room = block_rows * (table.cols * kCellBytes + 1) + py::kFloatReprRoom;
    const std::size_t blocks = (count + block_rows - 1) / block_rows;
    const std::size_t at_once = std::min<std::size_t>(blocks, 2 * std::size_t{processors()});
    std::vector<std::unique_ptr<char[]>> texts(at_once);
    std::vector<std::size_t> sizes(at_once);
    for (std::size_t first = 0; first < blocks; first += at_once) {
        const std::size_t formatted = std::min(at_once, blocks - first);
        parallel_for(formatted, 0, [&](std::size_t i) {
            if (!texts[i]) texts[i] = std::make_unique_for_overwrite<char[]>(room);
            const std::size_t begin = (first + i) * block_rows;
            const char* end = format_rows(table, begin, std::min(count, begin + block_rows), row_at, texts[i].get());
            sizes[i] = static_cast<std::size_t>(end - texts[i].get());
        });
        for (std::size_t i = 0; i < formatted; ++i) sink(std::string_view(texts[i].get(), sizes[i]));
    }
}

template <typename RowAt>
void append_rows_at(std::string& out, const Table& table, std::size_t count, RowAt row_at) {
    hand_rows(table, count, row_at, [&](std::string_view text) { out.append(text); });
}

template <typename RowAt>
void write_rows_at(files::AtomicWriter& file, const Table& table, std::size_t count, RowAt row_at) {
    hand_rows(table, count, row_at, [&](std::string_view text) { file.write(text); });
}

}  // namespace

void append_table(std::string& out, const Table& table) { append_rows_at(out, table, table.rows, std::identity{}); }

void save_table(const std::string& path, const Table& table) {
    files::AtomicWriter file(path);
    write_rows_at(file, table, table.rows, std::identity{});
    file.commit();
}

void append_rows(std::string& out, const Table& table, std::span<const std::size_t> rows) {
    append_rows_at(out, table, rows.size(), [rows](std::size_t i) { return rows[i]; });
}

void save_rows(const std::string& path, const Table& table, std::span<const std::size_t> rows) {
    files::AtomicWriter file(path);
    write_rows(file, table, rows);
    file.commit();
}

void write_rows(files::AtomicWriter& file, const Table& table, std::span<const std::size_t> rows) {
    write_rows_at(file, table, rows.size(), [rows](std::size_t i) { return rows[i]; });
}

}  // namespace quvenor::core::csv
