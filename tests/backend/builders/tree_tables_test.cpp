/*
 * Checks how a text dump of boosted trees becomes the tables kept in the model state. The table
 * cases go through tables_of, which runs update_oktstate on a fresh state in a temporary folder
 * and reads back four dictionary texts, the tree count and the capacity. The texts are compared
 * exactly, so spacing and number spelling count. Other tests feed failing dumps, after which no
 * state file may exist, and single node lines.
 */
#include "backend/builders/tree_tables.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::builders {
namespace {

struct Tables {
    std::string split_vals, split_feats, yes_children, logits;
    std::int64_t n_boosters, MEC;
};

// The file must exist once update_oktstate returns, so that call has to save as well as fill the
// fields. The results are copied out before the temporary folder goes away.
Tables tables_of(const std::string& dump, std::int64_t n_classes, std::int64_t max_iter) {
    testing::TempDir dir;
    model::OKTModel okt(dir.file("model.okt"));
    okt.n_classes = n_classes;
    update_oktstate(okt, max_iter, dump);
    EXPECT_TRUE(std::filesystem::exists(dir.file("model.okt")));
    return {okt.split_vals_dict.as_str(), okt.split_feats_dict.as_str(), okt.yes_children_dict.as_str(),
            okt.logits_dict.as_str(), okt.n_boosters.as_int(), okt.MEC.as_int()};
}

const std::string STUMP = "0:[f2<0.5] yes=1,no=2,missing=1\n\t1:leaf=0.25\n\t2:leaf=-0.125\n";

TEST(BuildersTreeTables, DumpsGiveTheFourTexts) {
    struct Case {
        const char* name;
        std::string dump;
        std::int64_t n_classes, max_iter;
        Tables want;
    };
    // Arrays are indexed by node id: a leaf holds split 0.0, feature 0 and yes child -1, and a
    // split holds logit 0.0. n_boosters is classes times rounds even when the dump has fewer trees
    // (2 * 2 = 4 for one tree), and the separators follow that count, hence the trailing comma. In
    // the first case 4 leaves in 3 trees fit a capacity of int(4/3 * log2(3)) = 2.
    const std::vector<Case> cases = {
        {"one round of three classes",
         "booster[0]:\n" + STUMP + "booster[1]:\n0:leaf=0.5\nbooster[2]:\n0:leaf=-2.5e-07\n", 3, 1,
         {"{0: array([0.5, 0.0, 0.0]), 1: array([0.0]), 2: array([0.0])}",
          "{0: array([2, 0, 0]), 1: array([0]), 2: array([0])}",
          "{0: array([1, -1, -1]), 1: array([-1]), 2: array([-1])}",
          "{0: array([0.0, 0.25, -0.125]), 1: array([0.5]), 2: array([-2.5e-07])}", 3, 2}},
        {"later rounds dropped, CRLF, deep tabs, exponent and negative thresholds",
         "booster[0]:\r\n0:[f12<-1e-05] yes=1,no=2,missing=2\r\n\t\t\t1:leaf=1e+16\r\n\t\t\t\t2:leaf=0.0001\r\n"
         "booster[1]:\r\n0:leaf=3\r\nbooster[2]:\r0:leaf=9\r",
         1, 2,
         {"{0: array([-1e-05, 0.0, 0.0]), 1: array([0.0])}", "{0: array([12, 0, 0]), 1: array([0])}",
          "{0: array([1, -1, -1]), 1: array([-1])}", "{0: array([0.0, 1e+16, 0.0001]), 1: array([3.0])}", 2, 1}},
        {"fewer trees than kept", "booster[0]:\n0:leaf=1.5\n", 2, 2,
         {"{0: array([0.0]), }", "{0: array([0]), }", "{0: array([-1]), }", "{0: array([1.5]), }", 4, 0}},
        {"no header", "0:leaf=1.5\n", 2, 1, {"{}", "{}", "{}", "{}", 2, 0}},
        {"nodes out of order", "booster[0]:\n0:[f0<2] yes=2,no=1\n1:leaf=4\n2:leaf=5\n", 1, 1,
         {"{0: array([2.0, 0.0, 0.0])}", "{0: array([0, 0, 0])}", "{0: array([2, -1, -1])}",
          "{0: array([0.0, 4.0, 5.0])}", 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Tables got = tables_of(c.dump, c.n_classes, c.max_iter);
        EXPECT_EQ(got.split_vals, c.want.split_vals);
        EXPECT_EQ(got.split_feats, c.want.split_feats);
        EXPECT_EQ(got.yes_children, c.want.yes_children);
        EXPECT_EQ(got.logits, c.want.logits);
        EXPECT_EQ(got.n_boosters, c.want.n_boosters);
        EXPECT_EQ(got.MEC, c.want.MEC);
    }
}

TEST(BuildersTreeTables, CapacityOfTheKeptTrees) {
    // 12 kept trees of 8 leaves each, then a round that is dropped: int(8 * log2(12)) = 28.
    std::string dump;
    for (int t = 0; t < 15; ++t) {
        dump += "booster[" + std::to_string(t) + "]:\n";
        for (int n = 0; n < 7; ++n) dump += std::to_string(n) + ":[f0<1] yes=" + std::to_string(n + 7) + ",no=0\n";
        for (int n = 7; n < 15; ++n) dump += std::to_string(n) + ":leaf=0.5\n";
    }
    // All 15 trees would give int(8 * log2(15)) = 31, so 28 shows that the last round of 3 was
    // left out.
    EXPECT_EQ(tables_of(dump, 3, 4).MEC, 28);
}

TEST(BuildersTreeTables, BadDumpsFail) {
    testing::TempDir dir;
    model::OKTModel okt(dir.file("model.okt"));
    okt.n_classes = 2;
    EXPECT_THROW(update_oktstate(okt, 0, "booster[0]:\n0:leaf=1\n"), core::ZeroDivisionError);
    EXPECT_THROW(update_oktstate(okt, 1, "booster[0]:\n0:leaf=1\n\n"), core::ValueError);  // empty node line
    // The tree has one node, so id 3 lies outside its arrays. The -1 below is refused too, not
    // counted from the end as in Python.
    EXPECT_THROW(update_oktstate(okt, 1, "booster[0]:\n3:leaf=1\n"), core::IndexError);
    EXPECT_THROW(update_oktstate(okt, 1, "booster[0]:\n-1:leaf=1\n"), core::IndexError);
    EXPECT_THROW(update_oktstate(okt, 1, "booster[0]:\n0:[f0<x] yes=1,no=2\n1:leaf=1\n2:leaf=2\n"), core::ValueError);
    EXPECT_FALSE(std::filesystem::exists(dir.file("model.okt")));
}

TEST(BuildersTreeTables, NodeLines) {
    const Branch b = parse_branch("\t\t4:[f7<-0.430622011] yes=9,no=10,missing=9");
    EXPECT_EQ(b.node_id, 4);
    EXPECT_EQ(b.split_feat, 7);
    EXPECT_EQ(b.split_val, -0.430622011);
    EXPECT_EQ(b.yes_child, 9);
    EXPECT_EQ(b.no_child, 10);
    const Leaf l = parse_leaf("\t\t\t12:leaf=-1.5e-3");
    EXPECT_EQ(l.node_id, 12);
    EXPECT_EQ(l.logit, -0.0015);
    // Non-finite numbers are spelled as Python expressions, since a reader that evaluates the text
    // would take a bare inf or nan for an unknown name.
    EXPECT_EQ(write_dict_on_one_line(std::vector<std::vector<double>>{{INFINITY, -INFINITY, NAN}}, 1),
              "{0: array([float('inf'), -float('inf'), float('nan')])}");
}

}  // namespace
}  // namespace quvenor::builders
