// Rows of Python csv's default dialect, read the way csv.reader reads a file opened in text mode.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/csv.hpp"
#include "core/errors.hpp"

namespace quvenor::core::csv {

Reader::Reader(TextInput input) : input_(std::move(input)) {}

// Appends the next chunk of text. The rows before the one being read are dropped; that row moves
// to the front of the buffer, so offsets from its start stay valid.
bool Reader::refill() {
    buf_.erase(0, row_start_);
    pos_ -= row_start_;
    row_start_ = 0;
    return input_.read(buf_);
}

void Reader::take_fields(std::vector<std::string_view>& row) const {
    const char* base = buf_.data() + row_start_;
    row.resize(ends_.size());
    std::size_t begin = 0;
    for (std::size_t i = 0; i < row.size(); ++i) {
        row[i] = std::string_view(base + begin, ends_[i] - begin);
        begin = ends_[i];
    }
}

void drop_unnamed_end(std::vector<std::string>& names, Reader& rows) {
    const auto named = std::find_if(names.rbegin(), names.rend(), [](const std::string& name) { return !name.empty(); });
    if (named == names.rend() || named == names.rbegin()) return;
    const auto empty = [](std::string_view field) { return field.empty(); };
    std::vector<std::string_view> row;
    bool found = false;
    try {
        while ((found = rows.next(row)) && std::all_of(row.begin(), row.end(), empty)) {}
    } catch (const Error&) {
        found = false;
    } catch (const DecodeError&) {
        found = false;
    }
    auto end = static_cast<std::size_t>(names.rend() - named);
    for (std::size_t i = end; found && i < std::min(names.size(), row.size()); ++i) {
        if (!row[i].empty()) end = i + 1;
    }
    names.resize(end);
}

void Reader::skip_separator_line() {
    constexpr std::string_view kLine = "sep=,";
    // Only text that may still become the line is read on: a flaw after it is for the rows to meet.
    bool more = true;
    while (more && buf_.size() <= kLine.size() && std::string_view("sep=,\n").starts_with(buf_)) more = refill();
    const std::string_view text(buf_);
    if (text == kLine || text.starts_with("sep=,\n")) {
        pos_ = std::min(buf_.size(), kLine.size() + 1);
        lines_ = 1;
    }
}

bool Reader::next(std::vector<std::string>& row) {
    if (!next(views_)) return false;
    row.resize(views_.size());
    for (std::size_t i = 0; i < views_.size(); ++i) row[i].assign(views_[i].data(), views_[i].size());
    return true;
}

namespace {

constexpr std::uint64_t kCommas = 0x2C2C2C2C2C2C2C2CULL;
constexpr std::uint64_t kQuotes = 0x2222222222222222ULL;

// The zero bytes of a word, as the top bit of each byte; exact, since no carry crosses from one
// byte into the next.
std::uint64_t zero_bytes(std::uint64_t x) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// A field of `n` bytes of UTF-8 at `s` (a part of it, while it is read) may hold at most
// kFieldLimit characters; one more is csv's error, which knows the line of the field's opening
// quote when it is quoted.
void check_field(const char* s, std::size_t n, std::uint64_t quote_line = 0) {
    if (n <= kFieldLimit) return;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < n; ++i) chars += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
    if (chars > kFieldLimit)
        throw Error("field larger than field limit (" + std::to_string(kFieldLimit) + ")", quote_line);
}

// A row that has just reached `fields` fields, from line `line` on: one more than the limit ends it.
void check_field_count(std::size_t fields, std::uint64_t line) {
    if (fields <= kFieldCountLimit) return;
    throw Error("line " + std::to_string(line) + " has more than " + std::to_string(kFieldCountLimit) +
                " fields, the most a table row may have");
}

}  // namespace

// Most rows are one line without a quote: such a line is split at its commas, eight bytes at a
// time. A row whose line holds a quote, or a line longer than a field may be that runs on past
// the text read so far, goes to the parser, which checks each field as it grows.
bool Reader::next(std::vector<std::string_view>& row) {
    if (!started_) {
        started_ = true;
        if (input_.drops_mark()) skip_separator_line();
    }
    row_start_ = pos_;
    row_line_ = lines_ + 1;
    std::size_t searched = 0;  // bytes from the row's start known to hold no line end
    for (bool more = true;;) {
        const char* begin = buf_.data() + row_start_;
        const std::size_t available = buf_.size() - row_start_;
        const auto* nl = static_cast<const char*>(std::memchr(begin + searched, '\n', available - searched));
        if (nl == nullptr && more) {
            if (available > kFieldLimit) return parse_row(row);
            searched = available;
            more = refill();
            continue;
        }
        if (nl == nullptr && available == 0) return false;
        // Without a line end this is the last line of the input.
        const std::size_t length = nl != nullptr ? static_cast<std::size_t>(nl - begin) : available;

        // An empty line is a row of no fields.
        row.clear();
        if (length > 0) {
            std::size_t field = 0;
            const auto cut = [&](std::size_t comma) {
                if (comma - field > kFieldLimit) check_field(begin + field, comma - field);
                row.emplace_back(begin + field, comma - field);
                field = comma + 1;
            };
            std::size_t i = 0;
            for (; i + 8 <= length; i += 8) {
                std::uint64_t word;
                std::memcpy(&word, begin + i, 8);
                if (zero_bytes(word ^ kQuotes) != 0) return parse_row(row);
                for (std::uint64_t commas = zero_bytes(word ^ kCommas); commas != 0; commas &= commas - 1) {
                    cut(i + static_cast<std::size_t>(std::countr_zero(commas) >> 3));
                }
            }
            for (; i < length; ++i) {
                if (begin[i] == '"') return parse_row(row);
                if (begin[i] == ',') cut(i);
            }
            cut(length);
            // The line is in the buffer already (a longer one goes to the parser): counted once.
            check_field_count(row.size(), row_line_);
        }
        pos_ = row_start_ + length + (nl != nullptr ? 1 : 0);
        if (nl != nullptr) ++lines_;
        return true;
    }
}

// The states of csv.reader's parser, from the start of the row. Line ends reach it only as "\n",
// so every "\n" outside quotes ends the row. A field's text is written back over the row's own
// text (its quotes taken out, a doubled quote made one), which it never outgrows; each field
// begins where the one before it ends.
bool Reader::parse_row(std::vector<std::string_view>& row) {
    enum class State { start_record, start_field, in_field, in_quoted_field, quote_in_quoted_field };
    State state = State::start_record;
    ends_.clear();
    std::size_t r = 0;           // the next byte to read, from the row's start
    std::size_t w = 0;           // where the open field's next byte goes
    std::uint64_t line_ends = 0; // the row's line ends read so far
    const auto end_field = [&] {
        ends_.push_back(w);
        check_field_count(ends_.size(), row_line_);
    };
    const auto check_open_field = [&](const char* base) {
        const std::size_t begin = ends_.empty() ? 0 : ends_.back();
        if (w - begin > kFieldLimit) check_field(base + begin, w - begin, quote_line_);
    };
    const auto finish = [&] {
        pos_ = row_start_ + r;
        lines_ += line_ends;
        take_fields(row);
        return true;
    };
    const auto finish_line = [&] {
        ++r;
        ++line_ends;
        return finish();
    };

    for (;;) {
        char* base = buf_.data() + row_start_;
        const std::size_t size = buf_.size() - row_start_;
        if (r == size) {
            if (refill()) continue;
            // End of input: the last line had no line end, so it ends the row here, and a
            // quoted field still open with it (quote_line_ tells which).
            if (state == State::start_record) return false;
            if (state == State::quote_in_quoted_field) quote_line_ = 0;
            end_field();
            return finish();
        }
        const char c = base[r];
        switch (state) {
            case State::start_record:
                if (c == '\n') return finish_line();
                state = State::start_field;
                break;
            case State::start_field:
                if (c == '\n') {
                    end_field();
                    return finish_line();
                }
                if (c == '"') {
                    ++r;
                    quote_line_ = row_line_ + line_ends;
                    state = State::in_quoted_field;
                } else if (c == ',') {
                    ++r;
                    end_field();
                } else {
                    state = State::in_field;
                }
                break;
            case State::in_field: {
                std::size_t q = r;
                while (q != size && base[q] != ',' && base[q] != '\n') ++q;
                std::memmove(base + w, base + r, q - r);
                w += q - r;
                r = q;
                check_open_field(base);
                if (q == size) break;
                end_field();
                if (base[q] == '\n') return finish_line();
                ++r;
                state = State::start_field;
                break;
            }
            case State::in_quoted_field: {
                const auto* q = static_cast<const char*>(std::memchr(base + r, '"', size - r));
                const std::size_t stop = q != nullptr ? static_cast<std::size_t>(q - base) : size;
                line_ends += static_cast<std::uint64_t>(std::count(base + r, base + stop, '\n'));
                std::memmove(base + w, base + r, stop - r);
                w += stop - r;
                r = stop;
                check_open_field(base);
                if (q != nullptr) {
                    ++r;
                    state = State::quote_in_quoted_field;
                }
                break;
            }
            case State::quote_in_quoted_field:
                if (c == '"') {
                    ++r;
                    base[w++] = '"';
                    check_open_field(base);
                    state = State::in_quoted_field;
                    break;
                }
                quote_line_ = 0;
                if (c == ',') {
                    ++r;
                    end_field();
                    state = State::start_field;
                } else if (c == '\n') {
                    end_field();
                    return finish_line();
                } else {
                    // Not strict: text after the closing quote joins the field.
                    state = State::in_field;
                }
                break;
        }
    }
}

void Reader::check_quotes_closed() const {
    if (quote_line_ != 0)
        throw Error("line " + std::to_string(quote_line_) + " opens a quoted field that never closes", quote_line_);
}

}  // namespace quvenor::core::csv
