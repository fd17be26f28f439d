/*
 * Turns a booster's text dump into four tables per tree and writes them as one-line Python
 * dictionary texts. update_oktstate drives the path: the dump is split into lines, a header line
 * starts a tree, make_tree lays the node lines into slots through parse_leaf and parse_branch, and
 * the collected tables are rendered as text before the state is saved. The lines are views into
 * the dump, so the dump has to outlive them. A node line that does not parse throws before the
 * save is reached.
 */
#include "backend/builders/tree_tables.hpp"

#include <cmath>

#include "core/errors.hpp"
#include "core/pytext.hpp"

namespace quvenor::builders {
namespace {

// The dump indents node lines with tabs by depth, while the parsers read the node id from the
// first character on, so the tabs have to go first.
std::string without_tabs(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (char c : line) {
        if (c != '\t') out += c;
    }
    return out;
}

// Throws on a missing marker so that callers can add offsets to the result; npos plus an offset
// would wrap round to a small, valid-looking index.
std::size_t find_or_fail(std::string_view text, std::string_view what, std::size_t from = 0) {
    const std::size_t at = text.find(what, from);
    if (at == std::string_view::npos) throw core::ValueError("substring not found");
    return at;
}

// Python's slice text[begin:end] with an end past the text or before the begin allowed.
std::string_view slice(std::string_view text, std::size_t begin, std::size_t end) {
    // Both bounds are clamped first because substr throws when its start lies past the end. A
    // reversed range, such as begin 6 and end 4, gives an empty view.
    begin = std::min(begin, text.size());
    end = std::min(end, text.size());
    return end > begin ? text.substr(begin, end - begin) : std::string_view{};
}

std::int64_t parse_id(std::string_view text) { return core::py::parse_int(text); }

// Vector indexing does no bounds check, so a stray id has to be stopped here. With size 3, ids 0
// to 2 pass and 3 throws.
std::size_t node_slot(std::int64_t node_id, std::size_t size) {
    if (node_id < 0 || static_cast<std::size_t>(node_id) >= size) {
        throw core::IndexError("index " + std::to_string(node_id) + " is out of bounds for axis 0 with size " +
                               std::to_string(size));
    }
    return static_cast<std::size_t>(node_id);
}

// The tables {1, -1} and {3} with total_boosters 2 become "{0: array([1, -1]), 1: array([3])}".
// The value writer is passed in so that floats and integers share the same layout.
template <typename T, typename Write>
std::string write_map(const std::vector<std::vector<T>>& d, std::int64_t total_boosters, Write write_value) {
    std::string out = "{";
    for (std::size_t idx = 0; idx < d.size(); ++idx) {
        out += std::to_string(idx) + ": array([";
        for (std::size_t i = 0; i < d[idx].size(); ++i) {
            if (i > 0) out += ", ";
            write_value(out, d[idx][i]);
        }
        out += "])";
        // The cast keeps the comparison signed: with total_boosters 0 the bound is -1 and no
        // separator is written.
        if (static_cast<std::int64_t>(idx) < total_boosters - 1) out += ", ";
    }
    return out + "}";
}

}  // namespace

// "3:leaf=0.25" gives node 3 with value 0.25. Everything past the five characters of "leaf=" is
// taken as the number, so nothing else may follow it on the line.
Leaf parse_leaf(std::string_view raw) {
    const std::string line = without_tabs(raw);
    const std::string_view text = line;
    const std::int64_t node_id = parse_id(text.substr(0, find_or_fail(text, ":")));
    const std::size_t leaf = find_or_fail(text, "leaf=");
    return {node_id, core::py::parse_float(slice(text, leaf + 5, text.size()))};
}

// "0:[f2<0.5] yes=1,no=2,missing=1" gives node 0, feature 2, threshold 0.5, yes child 1 and no
// child 2.
Branch parse_branch(std::string_view raw) {
    const std::string line = without_tabs(raw);
    const std::string_view text = line;
    Branch branch{};
    branch.node_id = parse_id(text.substr(0, find_or_fail(text, ":")));
    const std::size_t yes = find_or_fail(text, "yes");
    // The offset 4 skips "yes=", and the line's first comma ends the number, so no comma may stand
    // earlier in the line.
    branch.yes_child = parse_id(slice(text, yes + 4, find_or_fail(text, ",")));
    branch.no_child = branch.yes_child + 1;
    // The bracketed test: the feature number after the "f", the threshold after the "<".
    const std::size_t f = find_or_fail(text, "f");
    // The slice starts at the "f" itself, here "f2<0.5", which is why the feature number begins at
    // index 1 and ends at the "<".
    const std::string_view threshold_raw = slice(text, f, find_or_fail(text, "]"));
    const std::size_t less = find_or_fail(threshold_raw, "<");
    branch.split_feat = parse_id(slice(threshold_raw, 1, less));
    branch.split_val = core::py::parse_float(slice(threshold_raw, less + 1, threshold_raw.size()));
    return branch;
}

// Returns views, not copies: the text must stay alive and unchanged while the lines are in use.
// Blank lines inside the text are kept as empty views.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        lines.push_back(text.substr(start, i - start));
        // Steps over the LF of a CRLF pair, which would otherwise count as a second break and add
        // an empty line.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

TreeTable make_tree(std::size_t line_index_start, const std::vector<std::string_view>& lines) {
    // The tree's node lines run up to the next tree header or the end of the dump.
    std::size_t end = line_index_start + 1;
    while (end < lines.size() && lines[end].find("booster") == std::string_view::npos) ++end;
    // The header line is not counted: a header at 4 and the next one at 8 give n = 3, so node ids
    // 0 to 2 are accepted.
    const std::size_t n = end - line_index_start - 1;
    // The zero fill matters because each node writes only part of its slot: a leaf keeps split
    // value and feature 0, a branch keeps logit 0.
    TreeTable tree{.split_vals = std::vector<double>(n),
                   .yes_children = std::vector<std::int64_t>(n),
                   .split_feats = std::vector<std::int64_t>(n),
                   .logits = std::vector<double>(n)};
    // Each node line fills its node's slot: a leaf its value, a branch its test and yes child.
    for (std::size_t i = line_index_start + 1; i < end; ++i) {
        const std::string_view line = lines[i];
        if (line.find("leaf") != std::string_view::npos) {
            ++tree.n_leaves;
            const Leaf leaf = parse_leaf(line);
            const std::size_t slot = node_slot(leaf.node_id, n);
            // The -1 is what tells a leaf from a branch in the finished tables, since the zeros in
            // the other columns could be real values.
            tree.yes_children[slot] = -1;
            tree.logits[slot] = leaf.logit;
        } else {
            const Branch branch = parse_branch(line);
            const std::size_t slot = node_slot(branch.node_id, n);
            tree.split_vals[slot] = branch.split_val;
            tree.split_feats[slot] = branch.split_feat;
            tree.yes_children[slot] = branch.yes_child;
        }
    }
    return tree;
}

std::string write_dict_on_one_line(const std::vector<std::vector<double>>& d, std::int64_t total_boosters) {
    return write_map(d, total_boosters, [](std::string& out, double x) { out += core::py::float_source(x); });
}

std::string write_dict_on_one_line(const std::vector<std::vector<std::int64_t>>& d, std::int64_t total_boosters) {
    return write_map(d, total_boosters, [](std::string& out, std::int64_t x) { out += std::to_string(x); });
}

// Needs okt.n_classes to be set beforehand, as it fixes how many trees are kept: 3 classes and
// max_iter 5 keep the first 15.
void update_oktstate(model::OKTModel& okt, std::int64_t max_iter, std::string_view string_xgboost_model) {
    const std::vector<std::string_view> lines = split_lines(string_xgboost_model);
    const std::int64_t total_boosters = okt.n_classes.as_int() * max_iter;
    std::vector<std::vector<double>> split_vals;
    std::vector<std::vector<std::int64_t>> split_feats;
    std::vector<std::vector<std::int64_t>> yes_children;
    std::vector<std::vector<double>> logits;
    // The trees of the best rounds, each cut into its four tables; later trees are dropped.
    std::int64_t total_leaves = 0;
    std::int64_t tree_number = 0;
    for (std::size_t i = 0; i < lines.size() && tree_number < total_boosters; ++i) {
        // Node lines already consumed by make_tree are passed over here, because only a line
        // holding "booster" starts a tree.
        if (lines[i].find("booster") == std::string_view::npos) continue;
        TreeTable tree = make_tree(i, lines);
        split_vals.push_back(std::move(tree.split_vals));
        split_feats.push_back(std::move(tree.split_feats));
        yes_children.push_back(std::move(tree.yes_children));
        logits.push_back(std::move(tree.logits));
        total_leaves += tree.n_leaves;
        ++tree_number;
    }
    // The ensemble's capacity: leaves per tree times the binary logarithm of the tree count.
    okt.n_boosters = total_boosters;
    // Floating-point division would not fail by itself but give NaN, so the zero count is turned
    // into an exception before the division and the save.
    if (total_boosters == 0) throw core::ZeroDivisionError("division by zero");
    const double mean_leaves = static_cast<double>(total_leaves) / static_cast<double>(total_boosters);
    // With 20 leaves in 4 trees the mean is 5 and log2(4) is 2, so MEC is 10. The cast drops any
    // fraction, and a single tree gives 0 because log2(1) is 0.
    okt.MEC = static_cast<std::int64_t>(mean_leaves * std::log2(static_cast<double>(total_boosters)));
    // The four tables as one-line texts, then the state saved with everything the build set.
    okt.split_vals_dict = write_dict_on_one_line(split_vals, total_boosters);
    okt.split_feats_dict = write_dict_on_one_line(split_feats, total_boosters);
    okt.yes_children_dict = write_dict_on_one_line(yes_children, total_boosters);
    okt.logits_dict = write_dict_on_one_line(logits, total_boosters);
    okt.save();
}

}  // namespace quvenor::builders
