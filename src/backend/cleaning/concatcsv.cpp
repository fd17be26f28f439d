#include "backend/cleaning/concatcsv.hpp"

#include <algorithm>
#include <iterator>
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

// The records of `path` after its first when `skip_first`, white space ones left out, each ended
// by "\n"; `lines` gets a run for each stretch of lines copied one after another.
void copy_records(core::files::AtomicWriter& target, const std::string& path, bool skip_first, std::size_t file,
                  MergedLines& lines, std::uint64_t& written) {
    RecordSplitter records(path);
    std::string record;
    std::uint64_t line = 1;  // the line of `path` on which the next record begins
    bool joined = false;     // the last run goes on with this record
    const auto lines_of = [](const std::string& text) {
        return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) + (text.back() != '\n');
    };
    if (skip_first) {
        // The header, after a spreadsheet's "sep=," line, which a table's reader takes for none.
        if (!records.next(record)) return;
        line += lines_of(record);
        const std::string_view first = std::string_view(record).substr(record.starts_with("\xef\xbb\xbf") ? 3 : 0);
        if (first == "sep=,\n" || first == "sep=,") {
            if (!records.next(record)) return;
            line += lines_of(record);
        }
    }
    while (records.next(record)) {
        const std::uint64_t count = lines_of(record);
        if (is_blank(record)) {
            line += count;
            joined = false;
            continue;
        }
        if (!joined) lines.runs.push_back({written + 1, file, line});
        joined = true;
        if (record.back() != '\n') record.push_back('\n');
        target.write(record);
        line += count;
        written += count;
    }
}

}  // namespace

std::pair<std::size_t, std::uint64_t> MergedLines::source(std::uint64_t line) const {
    const auto after = std::upper_bound(runs.begin(), runs.end(), line, [](std::uint64_t l, const Run& run) { return l < run.at; });
    if (after == runs.begin()) return {0, line};
    const Run& run = *std::prev(after);
    return {run.file, run.first + (line - run.at)};
}

MergedLines concatcsv(const std::string& targetfile, const std::vector<std::string>& filelist, bool headerless) {
    core::files::AtomicWriter target(targetfile);
    if (filelist.empty()) throw core::IndexError("list index out of range");
    MergedLines lines;
    std::uint64_t written = 0;
    for (std::size_t i = 0; i < filelist.size(); ++i)
        copy_records(target, filelist[i], i > 0 && !headerless, i, lines, written);
    target.commit();
    return lines;
}

}  // namespace quvenor::cleaning
