#include "backend/cleaning/concatcsv.hpp"

#include <string_view>

#include "core/csv.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/pytext.hpp"

namespace quvenor::cleaning {
namespace {

// The texts of the CSV records of one file, cut where csv.reader ends a row: at a line end
// outside a quoted field.
class RecordSplitter {
public:
    explicit RecordSplitter(const std::string& path) : input_(core::csv::TextInput::open(path)) {}

    // The next record with its "\n" (none after a last line without one); false at the end.
    bool next(std::string& record) {
        record.clear();
        State state = State::start_field;
        for (;;) {
            if (pos_ == buf_.size()) {
                buf_.clear();
                pos_ = 0;
                if (input_.read(buf_)) continue;
                return !record.empty();
            }
            char c = buf_[pos_++];
            record.push_back(c);
            switch (state) {
                case State::start_field:
                    if (c == '"') state = State::in_quoted_field;
                    else if (c != ',') state = State::in_field;
                    break;
                case State::in_field:
                    if (c == ',') state = State::start_field;
                    break;
                case State::in_quoted_field:
                    if (c == '"') state = State::quote_in_quoted_field;
                    break;
                case State::quote_in_quoted_field:
                    state = c == '"' ? State::in_quoted_field
                            : c == ',' ? State::start_field
                                       : State::in_field;
                    break;
            }
            if (c == '\n' && state != State::in_quoted_field) return true;
        }
    }

private:
    enum class State { start_field, in_field, in_quoted_field, quote_in_quoted_field };

    core::csv::TextInput input_;
    std::string buf_;
    std::size_t pos_ = 0;
};

bool is_blank(std::string_view record) {
    for (char c : record) {
        bool ascii_space = c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f');
        if (static_cast<unsigned char>(c) < 0x80 && !ascii_space) return false;
    }
    return core::py::strip(record).empty();
}

void copy_records(core::files::AtomicWriter& target, const std::string& path, bool skip_first) {
    RecordSplitter records(path);
    std::string record;
    if (skip_first && !records.next(record)) return;
    while (records.next(record)) {
        if (is_blank(record)) continue;
        if (record.back() != '\n') record.push_back('\n');
        target.write(record);
    }
}

}  // namespace

void concatcsv(const std::string& targetfile, const std::vector<std::string>& filelist,
               bool headerless) {
    core::files::AtomicWriter target(targetfile);
    if (filelist.empty()) throw core::IndexError("list index out of range");
    for (std::size_t i = 0; i < filelist.size(); ++i)
        copy_records(target, filelist[i], i > 0 && !headerless);
    target.commit();
}

}  // namespace quvenor::cleaning
