#include "backend/cleaning/label_pass.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "backend/cleaning/cleaning_log.hpp"
#include "backend/cleaning/field.hpp"
#include "backend/cleaning/row.hpp"
#include "core/csv.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/write_behind.hpp"

namespace quvenor::cleaning {
namespace {

// Hashing that finds a std::string key from a std::string_view without a copy.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

template <typename T>
using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

struct Label {
    bool ignored = false;
    std::int64_t id = -1;  // -1 until a row of this label is kept
    std::int64_t count = 0;
};

// A class identifier in decimal and the line end.
constexpr std::size_t kIdRoom = 24;

// The fields a row needs: up to the target and every kept column (a negative target counts
// from the end of any row).
std::size_t fields_needed(const std::vector<std::int64_t>& columns_to_keep, std::int64_t target_column) {
    std::int64_t last = std::max<std::int64_t>(target_column, -1);
    for (std::int64_t i : columns_to_keep) last = std::max(last, i);
    return static_cast<std::size_t>(last + 1);
}

[[noreturn, gnu::cold]] void short_row(std::uint64_t line, std::size_t fields, std::size_t header_fields,
                                       bool headerless) {
    throw core::IndexError("line " + std::to_string(line) + " has " + std::to_string(fields) +
                           (fields == 1 ? " field, " : " fields, ") +
                           (headerless ? "the first row has " : "the header has ") +
                           std::to_string(header_fields) + ".");
}

}  // namespace

LabelPassResult preprocess_with_reader(const std::string& inputfile, const std::string& outputfile,
                                       bool headerless, const std::vector<std::string>& ignorelabels,
                                       const std::vector<std::int64_t>& columns_to_keep,
                                       std::int64_t target_column, std::size_t header_fields) {
    logger().debug("");
    // The output, then the input; a first row that is the header is dropped, whatever it holds.
    core::files::AtomicWriter output(outputfile);
    auto reader = core::csv::Reader::open(inputfile, core::csv::Reader::Decoding::whole_blocks,
                                          core::csv::Reader::ReadAhead::yes);
    std::vector<std::string_view> row;
    if (!headerless && !reader.next(row)) throw core::StopIteration("");

    const TextSet ignore(ignorelabels.begin(), ignorelabels.end());
    TextMap<Label> labels;
    std::vector<const std::string*> first_seen;  // keys of `labels` in order of first occurrence
    std::vector<const std::string*> kept_order;  // keys in order of their identifiers
    std::int64_t n_instances = 0;
    std::int64_t long_rows = 0;
    std::uint64_t first_long_row_line = 0;
    // Cleaned rows are gathered in `text` (its first `used` bytes) and handed to the writer's
    // thread a large block at a time; each field is written straight into the room made for it.
    core::files::WriteBehind behind(output);
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    std::string text(2 * kBlock, '\0');
    std::size_t used = 0;
    const std::size_t needed = fields_needed(columns_to_keep, target_column);
    const auto room = [&](std::size_t bytes) {
        if (text.size() - used < bytes) text.resize(std::max(2 * text.size(), used + bytes));
        return text.data() + used;
    };
    // Each row with data: its label noted among all labels, then, unless ignored, numbered.
    while (reader.next(row)) {
        if (is_blank_row(row)) continue;
        if (row.size() < needed) {
            reader.check_quotes_closed();
            short_row(reader.line(), row.size(), header_fields, headerless);
        }
        // Fields beyond the header that are empty are left out without a word.
        if (row.size() > header_fields &&
            std::any_of(row.begin() + static_cast<std::ptrdiff_t>(header_fields), row.end(),
                        [](std::string_view field) { return !field.empty(); })) {
            if (long_rows == 0) first_long_row_line = reader.line();
            ++long_rows;
        }
        const std::string_view raw_label = field_at(row, target_column);
        auto found = labels.find(raw_label);
        if (found == labels.end()) {
            found = labels.emplace(std::string(raw_label), Label{ignore.contains(raw_label)}).first;
            first_seen.push_back(&found->first);
        }
        Label& label = found->second;
        if (label.ignored) continue;
        if (label.id < 0) {
            label.id = static_cast<std::int64_t>(kept_order.size());
            kept_order.push_back(&found->first);
        }
        ++label.count;
        // The cleaned row: each kept field converted, then the class identifier of its label.
        for (std::int64_t i : columns_to_keep) {
            const std::string_view field = field_at(row, i);
            char* end = write_converted_field(room(converted_field_room(field.size()) + 1), field);
            *end++ = ',';
            used = static_cast<std::size_t>(end - text.data());
        }
        char* end = room(kIdRoom);
        end = std::to_chars(end, end + kIdRoom, label.id).ptr;
        *end++ = '\n';
        used = static_cast<std::size_t>(end - text.data());
        if (used >= kBlock) {
            behind.write(text, used);
            used = 0;
        }
        ++n_instances;
    }
    reader.check_quotes_closed();
    behind.write(text, used);
    behind.finish();
    output.commit();

    // Identifiers and counts in identifier order; every label in the order first met.
    LabelPassResult result;
    core::Dict mapping;
    core::Dict class_counts;
    for (const std::string* key : kept_order) {
        const Label& label = labels.at(*key);
        mapping.set(*key, label.id);
        class_counts.set(*key, label.count);
    }
    result.mapping = std::move(mapping);
    result.class_counts = std::move(class_counts);
    result.n_classes = static_cast<std::int64_t>(kept_order.size());
    result.n_instances = n_instances;
    result.long_rows = long_rows;
    result.first_long_row_line = first_long_row_line;
    result.all_classes.reserve(first_seen.size());
    for (const std::string* key : first_seen) result.all_classes.push_back(*key);
    return result;
}

}  // namespace quvenor::cleaning
