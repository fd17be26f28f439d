#include "client/legacy_clean.hpp"

#include <string_view>
#include <unordered_map>

#include "client/meter.hpp"
#include "core/csv.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/pytext.hpp"

namespace quvenor::client {
namespace legacy {
namespace {

// Each name that occurs more than once, once, in the order of first appearance.
std::vector<std::string> duplicates(const std::vector<std::string>& names) {
    std::unordered_map<std::string_view, std::size_t> counts;
    for (const std::string& name : names) ++counts[name];
    std::vector<std::string> repeated;
    for (const std::string& name : names) {
        std::size_t& count = counts[name];
        if (count > 1) {
            repeated.push_back(name);
            count = 0;
        }
    }
    return repeated;
}

std::string list_repr(const std::vector<std::string>& names) {
    return core::py::repr(core::Value(core::List(names.begin(), names.end())));
}

void check_unique(const std::vector<std::string>& header) {
    std::vector<std::string> repeated = duplicates(header);
    if (repeated.empty()) return;
    throw core::ValueError(
        "RFC 4180 CSV format violation in header: Each column must have unique name. Duplicates: " +
        list_repr(repeated) + "\nHeader:" + list_repr(header));
}

// "0", "1", ... : `count` texts.
std::vector<std::string> numbered(std::size_t count) {
    std::vector<std::string> names;
    names.reserve(count + 1);
    for (std::size_t i = 0; i < count; ++i) names.push_back(std::to_string(i));
    return names;
}

// The pieces of the cleaned table not yet written (one per cell, separator or line end). A row
// that leaves `limit` or more of them, or about a block of text, sends them to the file with its
// line end; the file appears only at commit, so when it is sent is invisible and the text held
// stays near one block whatever the limit.
class OutBuffer {
public:
    static constexpr std::size_t kBlock = std::size_t{1} << 20;

    OutBuffer(core::files::AtomicWriter& file, long limit) : file_(file), limit_(limit) { text_.reserve(kBlock + 4096); }

    void cell(const Encoded& value) {
        append_text(text_, value);
        ++pieces_;
    }
    void separator() {
        text_ += ',';
        ++pieces_;
    }
    void end_row() {
        text_ += '\n';
        if (pieces_ < limit_ && text_.size() < kBlock) {
            ++pieces_;
        } else {
            flush();
        }
    }
    void flush() {
        file_.write(text_);
        text_.clear();
        pieces_ = 0;
    }

private:
    core::files::AtomicWriter& file_;
    long limit_;
    std::string text_;
    long pieces_ = 0;
};

}  // namespace

LegacyCleanResult clean(const std::string& filename, const std::string& outfile, long rounding, bool headerless,
                        const core::Dict& mapping, long iobuf) {
    // A fresh class state, and encoders bound to this run's rounding and mapping.
    reset_class_state();
    const Encoders encoders(rounding, mapping);
    std::size_t rowcount = 0;
    std::size_t rowlen = 0;
    std::optional<std::vector<std::string>> header;

    // The input (a byte-order mark is the first name's text), the output (it appears only when
    // complete) and the header row, if there is one.
    using Reader = core::csv::Reader;
    Reader reader = Reader::open(filename, Reader::Decoding::whole_blocks, Reader::ReadAhead::no, Reader::Mark::kept);
    core::files::AtomicWriter file(outfile);
    std::vector<std::string> row;
    if (!headerless && reader.next(row)) header = row;

    // Each data row: the first fixes the row length and checks the header; the label comes last.
    OutBuffer out(file, iobuf);
    while (reader.next(row)) {
        if (row.empty()) continue;
        ++rowcount;
        if (rowcount == 1) {
            rowlen = row.size();
            if (header) check_unique(*header);
            if (rowlen < 2) {
                throw core::ValueError("Table must contain at least 1 input attribute column and 1 label column.");
            }
        }
        if (row.size() != rowlen) {
            throw core::ValueError("RFC 4180 CSV format violation in row " + std::to_string(rowcount) +
                                   ": Each line must contain the same number of fields throughout the file.");
        }
        for (std::size_t i = 0; i + 1 < rowlen; ++i) {
            out.cell(encoders.convert(remove_bad_chars(row[i])));
            out.separator();
        }
        out.cell(encoders.convertclassid(remove_bad_chars(row.back())));
        out.end_row();
    }
    out.flush();
    file.commit();

    // At least two classes, and fewer classes than rows: a regression table is refused.
    const ClassState& classes = class_state();
    if (classes.classlist().size() < 2) throw core::ValueError("Minimum amount classes must be 2.");
    if (classes.classlist().size() == rowcount) {
        throw core::ValueError("This looks like a regression problem. This version can only deal with classification.");
    }

    // The result: the counts, the classes renumbered when they are not contiguous, and the headers.
    LegacyCleanResult result;
    result.classes = classes.classlist().size();
    result.rowcount = rowcount;
    result.attributes = rowlen - 1;
    result.contiguous = iscontiguous(classes.classlist());
    if (!result.contiguous) result.mapping = makecontiguous(classes.classlist(), classes.revmapping());
    if (headerless) {
        result.header = numbered(rowlen - 1);
        result.header->push_back("target");
        result.ogheader = numbered(rowlen);
    } else {
        result.ogheader = header;
        result.header = std::move(header);
    }
    result.raw_classlist = classes.raw_classlist();
    return result;
}

}  // namespace legacy

LegacyCleanResult Meter::clean(const std::string& filename, const std::string& outfile, long rounding, bool headerless,
                               const core::Dict& mapping) {
    return legacy::clean(filename, outfile, rounding, headerless, mapping, IOBUF);
}

}  // namespace quvenor::client
