// The boosted trees as plain tables: the booster's text dump cut into trees, each tree's node
// lines laid into dense arrays indexed by node id, and the four maps written as one-line texts
// that the generated predictor assigns unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend/model/oktmodel.hpp"

namespace quvenor::builders {

struct Branch {
    std::int64_t node_id;
    double split_val;
    std::int64_t yes_child;
    std::int64_t no_child;  // yes_child + 1: the dump's own no child is not read
    std::int64_t split_feat;
};

struct Leaf {
    std::int64_t node_id;
    double logit;
};

// One tree: split values, yes children (-1 at leaves), split features and leaf values, indexed
// by node id, with its leaf count.
struct TreeTable {
    std::vector<double> split_vals;
    std::vector<std::int64_t> yes_children;
    std::vector<std::int64_t> split_feats;
    std::vector<double> logits;
    std::int64_t n_leaves = 0;
};

// Node lines: tabs are dropped; fields that do not parse are ValueErrors with Python's texts.
Branch parse_branch(std::string_view line);
Leaf parse_leaf(std::string_view line);

// The lines of a text split at LF, CR or CRLF; a final line break makes no empty line.
std::vector<std::string_view> split_lines(std::string_view text);

// The tree whose header is lines[line_index_start]: its node lines run to the next line holding
// "booster" or the end. A node id outside the tree's line count is an IndexError.
TreeTable make_tree(std::size_t line_index_start, const std::vector<std::string_view>& lines);

// One map of tree number to array as "{0: array([...]), 1: array([...])}": ", " follows every
// entry whose position is below total_boosters - 1.
std::string write_dict_on_one_line(const std::vector<std::vector<double>>& d, std::int64_t total_boosters);
std::string write_dict_on_one_line(const std::vector<std::vector<std::int64_t>>& d, std::int64_t total_boosters);

// Keeps the first n_classes * max_iter trees of the dump, stores n_boosters, MEC and the four
// tree-table texts in `okt` and saves it. max_iter 0 is a ZeroDivisionError.
void update_oktstate(model::OKTModel& okt, std::int64_t max_iter, std::string_view string_xgboost_model);

}  // namespace quvenor::builders
