// Rows of Python csv's default dialect, read the way csv.reader reads a file opened in text mode.
#include <cstring>

#include "core/csv.hpp"

namespace quvenor::core::csv {

Reader::Reader(TextInput input) : input_(std::move(input)) {}

bool Reader::refill() {
    buf_.clear();
    pos_ = 0;
    return input_.read(buf_);
}

// The states of csv.reader's parser. Line ends reach it only as "\n", so every "\n" outside
// quotes ends the row.
bool Reader::next(std::vector<std::string>& row) {
    enum class State { start_record, start_field, in_field, in_quoted_field, quote_in_quoted_field };
    State state = State::start_record;
    std::size_t count = 0;  // fields of the row so far, the one being read included
    std::string* field = nullptr;
    const auto begin_field = [&] {
        if (count == row.size()) row.emplace_back();
        field = &row[count++];
        field->clear();
    };
    const auto finish = [&] {
        row.resize(count);
        return true;
    };

    for (;;) {
        if (pos_ == buf_.size()) {
            if (refill()) continue;
            // End of input: the last line had no line end, so it ends the row here.
            if (state == State::start_record) return false;
            if (state == State::start_field) begin_field();
            return finish();
        }
        const char* p = buf_.data() + pos_;
        const char* end = buf_.data() + buf_.size();
        switch (state) {
            case State::start_record:
                if (*p == '\n') {
                    ++pos_;
                    return finish();
                }
                state = State::start_field;
                break;
            case State::start_field:
                begin_field();
                if (*p == '\n') {
                    ++pos_;
                    return finish();
                }
                if (*p == '"') {
                    ++pos_;
                    state = State::in_quoted_field;
                } else if (*p == ',') {
                    ++pos_;
                } else {
                    state = State::in_field;
                }
                break;
            case State::in_field: {
                const char* q = p;
                while (q != end && *q != ',' && *q != '\n') ++q;
                field->append(p, static_cast<std::size_t>(q - p));
                pos_ = static_cast<std::size_t>(q - buf_.data());
                if (q == end) break;
                ++pos_;
                if (*q == '\n') return finish();
                state = State::start_field;
                break;
            }
            case State::in_quoted_field: {
                const auto* q = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
                if (q == nullptr) q = end;
                field->append(p, static_cast<std::size_t>(q - p));
                pos_ = static_cast<std::size_t>(q - buf_.data());
                if (q != end) {
                    ++pos_;
                    state = State::quote_in_quoted_field;
                }
                break;
            }
            case State::quote_in_quoted_field:
                if (*p == '"') {
                    ++pos_;
                    field->push_back('"');
                    state = State::in_quoted_field;
                } else if (*p == ',') {
                    ++pos_;
                    state = State::start_field;
                } else if (*p == '\n') {
                    ++pos_;
                    return finish();
                } else {
                    // Not strict: text after the closing quote joins the field.
                    state = State::in_field;
                }
                break;
        }
    }
}

}  // namespace quvenor::core::csv
