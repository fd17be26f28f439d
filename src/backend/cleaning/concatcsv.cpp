#include "backend/cleaning/concatcsv.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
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
    RecordSplitter(const std::string& path, core::csv::TextInput::Mark mark)
        : input_(core::csv::TextInput::open(path, core::csv::TextInput::Decoding::whole_blocks,
                                            core::csv::TextInput::ReadAhead::no, mark)) {}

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

// The names of a header read from `text` as a table's reader reads it, without the unnamed columns
// that end it where its first row of data leaves them empty; nullopt where csv refuses it, which the
// table's reader then tells.
std::optional<std::vector<std::string>> header_names(core::csv::Reader reader) {
    std::vector<std::string> names;
    try {
        if (!reader.next(names)) return std::nullopt;
    } catch (const core::csv::Error&) {
        return std::nullopt;
    }
    core::csv::drop_unnamed_end(names, reader);
    return names;
}

std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + core::py::repr_str(name);
    return text;
}

// Where each column of `first` stands in `header` (the k-th of a name for its k-th), when the two
// name the same columns; else the HeaderMismatch that says how `file`'s header differs.
std::vector<std::size_t> columns_by_name(const std::vector<std::string>& first, const std::string& first_file,
                                         const std::vector<std::string>& header, const std::string& file) {
    std::vector<bool> taken(header.size(), false);
    std::vector<std::size_t> at;
    std::vector<std::string> lacks;
    for (const std::string& name : first) {
        std::size_t i = 0;
        while (i < header.size() && (taken[i] || header[i] != name)) ++i;
        if (i == header.size()) {
            lacks.push_back(name);
            continue;
        }
        taken[i] = true;
        at.push_back(i);
    }
    std::vector<std::string> extra;
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (!taken[i]) extra.push_back(header[i]);
    }
    if (lacks.empty() && extra.empty()) return at;
    if (header.empty()) {
        throw HeaderMismatch("The first line of " + file + " is empty, and quvenor takes the columns of each input "
                             "from its first line. Remove the empty line.");
    }
    // A name both headers hold is one that this header holds less or more often.
    const auto in = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    std::vector<std::string> missing, fewer, added, more;
    for (const std::string& name : lacks) (in(header, name) ? fewer : missing).push_back(name);
    for (const std::string& name : extra) (in(first, name) ? more : added).push_back(name);
    std::string how;
    const auto tell = [&how](const std::vector<std::string>& names, const std::string& before,
                             const std::string& after) {
        if (!names.empty()) how += (how.empty() ? "it " : ", and ") + before + listed(names) + after;
    };
    tell(missing, "lacks ", "");
    tell(added, "has ", ", which " + first_file + " lacks");
    tell(fewer, "names ", " fewer times than " + first_file);
    tell(more, "names ", " more times than " + first_file);
    throw HeaderMismatch("The header of " + file + " names other columns than that of " + first_file + ": " + how +
                         ". Several inputs are merged by the names of their columns: give each the same columns, "
                         "in any order.");
}

// `record` with its first fields in the order `at` gives (the fields after them as they stand), or
// as it stands where it has too few fields to be placed, so that the cleaner names that row.
std::string reordered(const std::string& record, const std::vector<std::size_t>& at) {
    std::vector<std::string> fields;
    try {
        core::csv::Reader reader = core::csv::Reader::of_text(record, core::csv::Reader::Decoding::whole_blocks,
                                                              core::csv::Reader::Mark::kept);
        if (!reader.next(fields)) return record;
    } catch (const core::csv::Error&) {
        return record;
    }
    if (fields.size() < at.size()) return record;
    std::vector<std::string> placed;
    placed.reserve(fields.size());
    for (std::size_t i : at) placed.push_back(std::move(fields[i]));
    std::vector<bool> used(fields.size(), false);
    for (std::size_t i : at) used[i] = true;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!used[i]) placed.push_back(std::move(fields[i]));
    }
    std::string out;
    core::csv::append_row(out, placed);
    out.resize(out.size() - 2);  // csv.writer's "\r\n"
    out.push_back('\n');
    return out;
}

// How one file is copied into the joined file.
struct Copy {
    std::size_t file = 0;      // its place in the list
    bool skip_header = false;  // a later file of a table with a header
    // Unless headerless, the header of the joined file as its reader will read it, taken from the
    // first file and placing a later file's columns by name; none where csv refuses it.
    std::optional<std::vector<std::string>>* first_header = nullptr;
    const std::string* first_file = nullptr;
};

// The records of `path` after its header when `copy.skip_header`, white space ones left out, each
// ended by "\n", a later file's fields in the order of the first file's header; `lines` gets a run
// for each stretch of lines copied one after another.
void copy_records(core::files::AtomicWriter& target, const std::string& path, const Copy& copy, MergedLines& lines,
                  std::uint64_t& written) {
    // A byte-order mark opens the text of the first file only, where the table's reader drops it.
    using Mark = core::csv::TextInput::Mark;
    RecordSplitter records(path, copy.file == 0 ? Mark::kept : Mark::dropped);
    std::string record;
    std::uint64_t line = 1;  // the line of `path` on which the next record begins
    bool joined = false;     // the last run goes on with this record
    const auto lines_of = [](const std::string& text) {
        return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) + (text.back() != '\n');
    };
    std::optional<std::vector<std::size_t>> by_name;  // where the first file's columns stand, when elsewhere
    if (copy.skip_header) {
        // The header, after a spreadsheet's "sep=," line, which a table's reader takes for none.
        if (!records.next(record)) return;
        line += lines_of(record);
        if (record == "sep=,\n" || record == "sep=,") {
            if (!records.next(record)) return;
            line += lines_of(record);
        }
        if (copy.first_header != nullptr && *copy.first_header) {
            const auto header = header_names(
                core::csv::Reader::of_text(record, core::csv::Reader::Decoding::whole_blocks, Mark::kept));
            if (header && *header != **copy.first_header)
                by_name = columns_by_name(**copy.first_header, *copy.first_file, *header, path);
        }
    }
    // The first file's first record is the header, or a spreadsheet's "sep=," line before it.
    bool header_taken = copy.file > 0 || copy.first_header == nullptr;
    bool first_record = true;
    while (records.next(record)) {
        const std::uint64_t count = lines_of(record);
        if (is_blank(record)) {
            line += count;
            joined = false;
            continue;
        }
        if (!header_taken) {
            const std::string_view text = std::string_view(record).substr(record.starts_with("\xef\xbb\xbf") ? 3 : 0);
            if (!first_record || (text != "sep=,\n" && text != "sep=,")) {
                *copy.first_header = header_names(core::csv::Reader::of_text(record));
                header_taken = true;
            }
            first_record = false;
        }
        if (!joined) lines.runs.push_back({written + 1, copy.file, line});
        joined = true;
        if (record.back() != '\n') record.push_back('\n');
        if (by_name) record = reordered(record, *by_name);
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
    std::optional<std::vector<std::string>> first_header;
    for (std::size_t i = 0; i < filelist.size(); ++i) {
        Copy copy{i, i > 0 && !headerless};
        if (!headerless) {
            copy.first_header = &first_header;
            copy.first_file = &filelist[0];
        }
        copy_records(target, filelist[i], copy, lines, written);
    }
    target.commit();
    return lines;
}

}  // namespace quvenor::cleaning
