// Tables as text: UTF-8 text files read the way Python's text mode reads them, rows in Python
// csv's default dialect, and numeric tables in the comma-separated form of numpy's loadtxt/savetxt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/large_buffer.hpp"

namespace quvenor::core::csv {

// The UnicodeDecodeError of a text read here, which also knows the line (from 1) that holds the
// first byte that fails (0 where it could not be counted).
class DecodeError : public UnicodeDecodeError {
public:
    DecodeError(const std::string& message, std::uint64_t line)
        : UnicodeDecodeError("UnicodeDecodeError", message), line_(line) {}
    std::uint64_t line() const noexcept { return line_; }

private:
    std::uint64_t line_ = 0;
};

// Python csv's own failure, csv.Error (its kind `_csv.Error`). One met inside a quoted field also
// knows the line (from 1) on which that field's opening quote stands (0 otherwise): a quote that
// never closes is the likely cause of a field grown past the limit.
class Error : public core::Error {
public:
    explicit Error(const std::string& message, std::uint64_t quote_line = 0)
        : core::Error("_csv.Error", message), quote_line_(quote_line) {}
    std::uint64_t quote_line() const noexcept { return quote_line_; }

private:
    std::uint64_t quote_line_ = 0;
};

// A UTF-8 text read as Python reads a file opened in text mode with universal line ends:
// "\r\n" and a lone "\r" arrive as "\n", and bytes that are not UTF-8 raise a UnicodeDecodeError
// with Python's text ("'utf-8' codec can't decode byte 0xff in position 12: invalid start byte")
// and the line that holds the byte. A byte-order mark is kept as the character U+FEFF, or, with
// Mark::dropped, one that opens the text is no text, as Python's codec utf-8-sig reads it
// (positions then count from after it). Files are read in blocks of 1 MiB.
class TextInput {
public:
    // Which read a flaw in the UTF-8 fails. `whole_blocks`: the read that takes the block holding
    // it, before any text of that block is handed out. `as_needed`: the text before the flaw is
    // handed out first and only the read after it fails, so that a reader of the first rows of a
    // table meets no flaw that lies beyond them.
    enum class Decoding { whole_blocks, as_needed };
    // `yes`: the next blocks of a file are read and decoded on a thread of its own while the
    // caller works on the last one, for a reader of a large file that takes all of it. What each
    // read() returns or raises stays the same, failures included.
    enum class ReadAhead { no, yes };
    enum class Mark { kept, dropped };

    // Opens a file; failures are the OSError kinds with Python's text
    // ("[Errno 2] No such file or directory: 'x.csv'").
    static TextInput open(const std::string& path, Decoding decoding = Decoding::whole_blocks,
                          ReadAhead ahead = ReadAhead::no, Mark mark = Mark::kept);
    static TextInput of_text(std::string text, Decoding decoding = Decoding::whole_blocks,
                             Mark mark = Mark::kept);

    TextInput(TextInput&& other) noexcept;
    TextInput& operator=(TextInput&& other) noexcept;
    TextInput(const TextInput&) = delete;
    TextInput& operator=(const TextInput&) = delete;
    ~TextInput();

    // Appends the next chunk of the text to `buf`: whole code points, line ends already
    // translated, possibly nothing. False once the text is exhausted.
    bool read(std::string& buf);
    // Whether a byte-order mark that opens the text is dropped (Mark::dropped).
    bool drops_mark() const noexcept { return mark_kind_ == Mark::dropped; }

private:
    struct Ahead;

    TextInput();
    bool decode(std::string& buf, bool on_caller);
    std::size_t fill(std::string& buf, bool on_caller);
    void produce();
    void stop_ahead() noexcept;
    void close() noexcept;
    std::uint64_t line_at(std::uint64_t offset) const;

    Decoding decoding_ = Decoding::whole_blocks;
    Mark mark_kind_ = Mark::kept;
    int fd_ = -1;
    std::string text_;             // the whole input when it is a text, not a file
    std::size_t text_pos_ = 0;
    std::uint64_t consumed_ = 0;   // input bytes taken so far
    std::size_t mark_ = 0;         // bytes of a byte-order mark dropped at the start
    std::string carry_;            // a code point cut by the end of the last block
    bool after_cr_ = false;        // the last chunk ended in a "\r" (a "\n" may follow)
    bool done_ = false;
    std::string flaw_;             // as_needed: the error of a flaw met after the text handed out
    std::uint64_t flaw_line_ = 0;  // and its line
    std::unique_ptr<Ahead> ahead_;  // ReadAhead::yes: the chunks decoded ahead
};

// Whether the bytes of the file at `path` that are no part of UTF-8 (each byte of a flaw that
// Python's decoder reports, as its handler surrogateescape sees them) include one of 0x80..0x9F
// that Windows-1252 gives a character (€, ’, “, –, ...): text with such bytes is Windows-1252,
// where Latin-1 reads them as control characters. False for a file that cannot be read.
bool windows_1252_bytes(const std::string& path);

// Rows of a CSV text in Python csv's default dialect, not strict: comma delimiter, fields quoted
// with '"' (a doubled '"' inside stands for one) that may span lines, spaces kept, a quote inside
// an unquoted field taken literally, text after a closing quote appended to the field, and an
// empty line read as a row of no fields. The text is read as the codec utf-8-sig reads it (a
// byte-order mark that opens it is no text) unless Mark::kept is asked for; so read, a first line
// "sep=," (a spreadsheet's note of its separator, as a row the fields "sep=" and "") is no row
// either, and the lines still count from the text's first. A field holds at most csv's default field limit of
// kFieldLimit characters: one more is the csv::Error "field larger than field limit (131072)",
// raised as soon as the field grows past it, so a line is never held much longer than that
// unless its fields are short. A row holds at most kFieldCountLimit fields (2^20, 64 times the
// widest sheet of a spreadsheet): one more is the csv::Error "line 7 has more than 1048576
// fields, the most a table row may have", raised as soon as the row passes it, so a line of
// millions of short fields is refused before it is held whole. The reader holds the row being
// read, its field bounds and one view per field, some 25 bytes a field.
inline constexpr std::size_t kFieldLimit = 131072;
inline constexpr std::size_t kFieldCountLimit = std::size_t{1} << 20;

class Reader {
public:
    using Decoding = TextInput::Decoding;
    using ReadAhead = TextInput::ReadAhead;
    using Mark = TextInput::Mark;

    explicit Reader(TextInput input);
    static Reader open(const std::string& path, Decoding decoding = Decoding::whole_blocks,
                       ReadAhead ahead = ReadAhead::no, Mark mark = Mark::dropped) {
        return Reader(TextInput::open(path, decoding, ahead, mark));
    }
    static Reader of_text(std::string text, Decoding decoding = Decoding::whole_blocks,
                          Mark mark = Mark::dropped) {
        return Reader(TextInput::of_text(std::move(text), decoding, mark));
    }

    // Reads the next row into `row`, reusing its strings; false at the end of the input.
    bool next(std::vector<std::string>& row);
    // The same, the fields as views of the reader's own text: they stay valid until the next call.
    bool next(std::vector<std::string_view>& row);
    // The line of the text (from 1) on which the row read last, or being read, begins.
    std::uint64_t line() const noexcept { return row_line_; }
    // Python's csv ends a quoted field that is still open at the end of the text with the text, so
    // one stray quote takes in every row after it. This raises the csv::Error "line 3 opens a
    // quoted field that never closes" (its quote_line() that line) when the row read last ended so;
    // a reader of a table calls it after its last row, or on a row that looks wrong.
    void check_quotes_closed() const;

private:
    bool refill();
    void skip_separator_line();
    bool parse_row(std::vector<std::string_view>& row);
    void take_fields(std::vector<std::string_view>& row) const;

    TextInput input_;
    std::string buf_;
    std::size_t pos_ = 0;        // the text not read yet starts here
    std::size_t row_start_ = 0;  // the row being read starts here; a refill keeps it
    std::vector<std::size_t> ends_;  // the end of each field parsed, from row_start_
    std::vector<std::string_view> views_;
    std::uint64_t lines_ = 0;     // line ends before pos_
    std::uint64_t row_line_ = 0;
    std::uint64_t quote_line_ = 0;  // the line of the open quoted field's quote; 0 when none is open
    bool started_ = false;          // a row has been asked for
};

// The names of a table's header without the empty names that end it where the table's first row
// of data, the next row of `rows` with a field that is not empty, leaves their columns empty too: a
// writer that ends every line with a separator gives the table unnamed columns at its end, empty in
// every row, which are no columns of it. A column that row fills is a column, named or not (a
// spreadsheet's blank last header cell, a row index written last), and so is every column before
// it; a header of only empty names stays whole. A row that cannot be read counts as none.
void drop_unnamed_end(std::vector<std::string>& names, Reader& rows);

// Appends one row as Python's csv.writer writes it by default: a field is quoted when it holds
// ',', '"', '\r' or '\n' (a '"' doubled inside), a row of one empty field is written as "\"\"",
// and every row ends in "\r\n". Beyond csv.writer, a first field that begins with U+FEFF is
// quoted too: written first in a file it would be taken for a byte-order mark and lost on reading;
// and so is the first field of the row "sep=", "", which would be a line "sep=," that the reader
// skips as a spreadsheet's separator line, losing the row.
void append_row(std::string& out, std::span<const std::string> fields);

// A CSV file written row by row in that form. The file appears, whole, at commit(); a writer
// dropped without commit() leaves any earlier file of that name as it was.
class Writer {
public:
    explicit Writer(std::string path) : file_(std::move(path)) {}

    void write_row(std::span<const std::string> fields);
    void commit() { file_.commit(); }

private:
    files::AtomicWriter file_;
    std::string row_;
};

// A numeric table, row-major: the cell at row r and column c is data[r * cols + c].
struct Table {
    std::size_t rows = 0;
    std::size_t cols = 0;
    LargeVector<double> data;  // row by row

    double at(std::size_t r, std::size_t c) const { return data[r * cols + c]; }
};

// The table that numpy's loadtxt(path, delimiter=",", ndmin=2) reads: one row per line, blank lines
// and "#" comments skipped, every cell a float with blanks around it allowed. The result is always
// two-dimensional (an empty text gives 0 rows of 1 column). A row whose cell count differs from the
// first row's, and a cell that is not a number, are ValueErrors with numpy's texts.
Table load_table(const std::string& path);
Table parse_table(std::string_view text);

// The table as comma-separated text: every cell in Python's float repr, rows ended by "\n".
// A table of no rows is the empty text. The rows of a large table are formatted on every
// processor.
void append_table(std::string& out, const Table& table);
// The same text written to `path`, replacing any file there at once.
void save_table(const std::string& path, const Table& table);
// append_table and save_table of the table of the rows of `table` at `rows`, in that order,
// without making that table; write_rows writes that text to a file its caller commits.
void append_rows(std::string& out, const Table& table, std::span<const std::size_t> rows);
void save_rows(const std::string& path, const Table& table, std::span<const std::size_t> rows);
void write_rows(files::AtomicWriter& file, const Table& table, std::span<const std::size_t> rows);

}  // namespace quvenor::core::csv
