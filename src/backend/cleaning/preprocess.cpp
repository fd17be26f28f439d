#include "backend/cleaning/preprocess.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "backend/cleaning/field.hpp"
#include "backend/cleaning/row.hpp"
#include "core/csv.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/pytext.hpp"

namespace quvenor::cleaning {
namespace {

using Row = std::vector<std::string>;

// The input as this preprocessor has always read it: a byte-order mark is text.
core::csv::Reader open_input(const std::string& path) {
    using Reader = core::csv::Reader;
    return Reader::open(path, Reader::Decoding::whole_blocks, Reader::ReadAhead::no, Reader::Mark::kept);
}

// The header as messages show it: a list in literal notation, or None.
std::string header_text(const std::optional<Row>& header) {
    if (!header) return "None";
    return core::py::repr(core::Value(core::List(header->begin(), header->end())));
}

// A label that reads as a finite number counts as its whole part, written with every digit.
std::string class_text(const std::string& label) {
    double value;
    if (!core::py::try_parse_float(label, value) || !std::isfinite(value)) return label;
    value = std::trunc(value);
    if (value == 0) return "0";
    char digits[std::numeric_limits<double>::max_exponent10 + 8];
    std::snprintf(digits, sizeof digits, "%.0f", value);
    return digits;
}

class ClassTexts {
public:
    void add(std::string text) {
        if (seen_.insert(text).second) order_.push_back(std::move(text));
    }
    std::vector<std::string> take() { return std::move(order_); }

private:
    std::unordered_set<std::string> seen_;
    std::vector<std::string> order_;
};

void append_attribute(std::string& line, const std::string& field) {
    append_without_bad_chars(line, field);
    line.push_back(',');
}

std::int64_t first_position(const Row& names, const std::string& name) {
    auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : it - names.begin();
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

PreprocessResult with_header(core::files::AtomicWriter& output, const std::string& inputcsvfile,
                             const std::string& target, const std::vector<std::string>& ignorecolumns,
                             const std::vector<std::string>& ignorelabels) {
    // The first row is the header; an empty input has none.
    std::optional<Row> header;
    {
        auto reader = open_input(inputcsvfile);
        Row first;
        if (reader.next(first)) header = std::move(first);
    }
    // The label column: the first of the target's name, else the last; its name kept.
    const std::int64_t hc = !header            ? -1
                            : !target.empty() ? first_position(*header, target)
                                              : static_cast<std::int64_t>(header->size()) - 1;
    if (hc < 0)
        throw core::NameError("Target '" + target + "' not found! Header is: " + header_text(header));
    const Row& names = *header;
    const std::string& target_name = names[static_cast<std::size_t>(hc)];

    // The ignored columns by name; none may be the target.
    std::vector<bool> left_out(names.size(), false);
    left_out[static_cast<std::size_t>(hc)] = true;
    for (const auto& name : ignorecolumns) {
        std::int64_t position = first_position(names, name);
        if (position < 0)
            throw core::NameError("Attribute '" + name + "' not found in header. Header is: " +
                                  header_text(header));
        if (position == hc) throw core::ValueError("Attribute '" + name + "' is the target. Cannot ignore.");
        left_out[static_cast<std::size_t>(position)] = true;
    }
    // The header line: the kept names, then the target's.
    std::string line;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (!left_out[i]) line += names[i] + ",";
    line += target_name + "\n";
    output.write(line);

    // Rows are keyed by name: a name takes the value of the last column that bears it.
    std::unordered_map<std::string, std::size_t> last_position;
    for (std::size_t i = 0; i < names.size(); ++i) last_position[names[i]] = i;
    std::vector<std::size_t> attributes;
    for (const auto& name : names)
        if (name != target_name && !contains(ignorecolumns, name)) attributes.push_back(last_position[name]);
    const std::size_t label_position = last_position[target_name];

    // The rows read again by name: each class noted, the row kept unless its label is ignored.
    ClassTexts classes;
    auto reader = open_input(inputcsvfile);
    Row row;
    reader.next(row);  // the names
    while (reader.next(row)) {
        if (row.empty()) continue;
        const std::string* label = label_position < row.size() ? &row[label_position] : nullptr;
        classes.add(label ? class_text(*label) : "None");
        if (label && contains(ignorelabels, *label)) continue;
        line.clear();
        for (std::size_t position : attributes) {
            if (position >= row.size()) throw core::IndexError("list index out of range");
            append_attribute(line, row[position]);
        }
        line += label ? *label : "None";
        line.push_back('\n');
        output.write(line);
    }
    return {names, classes.take()};
}

// int() of a headerless position text; nullopt when it is no integer. A whole number beyond
// int64 saturates: no row has such a position.
std::optional<std::int64_t> position_value(const std::string& text) {
    try {
        return core::py::parse_int(text);
    } catch (const core::OverflowError&) {
        return core::py::strip(text).starts_with('-') ? std::numeric_limits<std::int64_t>::min()
                                                       : std::numeric_limits<std::int64_t>::max();
    } catch (const core::ValueError&) {
        return std::nullopt;
    }
}


PreprocessResult headerless_table(core::files::AtomicWriter& output, const std::string& inputcsvfile,
                                  const std::string& target,
                                  const std::vector<std::string>& ignorecolumns,
                                  const std::vector<std::string>& ignorelabels) {
    // The target and the ignored columns must be positions; no target means the last column.
    std::int64_t hc = -1;
    if (!target.empty()) {
        auto value = position_value(target);
        if (!value)
            throw core::NameError(
                "No header found but attribute name given as target. Specify index instead.");
        hc = *value;
    }
    for (const auto& entry : ignorecolumns) {
        auto value = position_value(entry);
        if (!value)
            throw core::ValueError(
                "No header found but attribute name given in ignore column list. Specify index instead.");
        if (*value == hc)
            throw core::ValueError("Attribute " + std::to_string(*value) + " is the target. Cannot ignore.");
    }

    // Every row is data; the first names the columns 0 to n-1 and fixes the kept ones.
    std::optional<Row> header;
    std::vector<std::int64_t> columns_to_keep;
    ClassTexts classes;
    auto reader = open_input(inputcsvfile);
    Row row;
    std::string line;
    while (reader.next(row)) {
        classes.add(class_text(field_at(row, hc)));
        if (!header) {
            header.emplace();
            for (std::size_t i = 0; i < row.size(); ++i) {
                std::string name = std::to_string(i);
                if (name == target || !contains(ignorecolumns, name))
                    columns_to_keep.push_back(static_cast<std::int64_t>(i));
                header->push_back(std::move(name));
            }
        }
        if (hc == -1) hc = static_cast<std::int64_t>(row.size()) - 1;
        const std::string& label = field_at(row, hc);
        // Unless its label is ignored: the kept fields without the bad characters, then the label.
        if (contains(ignorelabels, label)) continue;
        line.clear();
        for (std::int64_t position : columns_to_keep)
            if (position != hc) append_attribute(line, field_at(row, position));
        line += label;
        line.push_back('\n');
        output.write(line);
    }
    if (!header) throw core::ValueError("Empty file.");
    return {std::move(*header), classes.take()};
}

}  // namespace

PreprocessResult preprocess(const std::string& inputcsvfile, const std::string& outputcsvfile,
                            const std::string& target, bool headerless,
                            const std::vector<std::string>& ignorecolumns,
                            const std::vector<std::string>& ignorelabels) {
    core::files::AtomicWriter output(outputcsvfile);
    PreprocessResult result =
        headerless ? headerless_table(output, inputcsvfile, target, ignorecolumns, ignorelabels)
                   : with_header(output, inputcsvfile, target, ignorecolumns, ignorelabels);
    output.commit();
    return result;
}

}  // namespace quvenor::cleaning
