// Mini-batches: their sizes and block order, and positions drawn as numpy's RandomState draws them.
#include <gtest/gtest.h>

#include <torch/torch.h>

#include "backend/capacity/log_capture.hpp"
#include "backend/priming/sampler.hpp"
#include "core/errors.hpp"
#include "core/rng.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::priming {
namespace {

// `rows` rows of (position, 0.5, class): row r has class r mod `n_classes`. The first column of a
// batch gives back the drawn positions.
torch::Tensor dataset(std::int64_t rows, std::int64_t n_classes) {
    torch::Tensor data = torch::empty({rows, 3}, torch::kFloat32);
    for (std::int64_t r = 0; r < rows; ++r) {
        data[r][0] = static_cast<float>(r);
        data[r][1] = 0.5f;
        // Row 7 of three classes gets class 1, so class c owns rows c, c + n_classes and so on.
        data[r][2] = static_cast<float>(r % n_classes);
    }
    return data;
}

std::vector<std::int64_t> positions(const Batch& batch) {
    // The selected column is a strided view; contiguous() packs it so that the pointer range below
    // reads neighbouring elements.
    const torch::Tensor column = batch.inputs.select(1, 0).to(torch::kInt64).contiguous();
    return {column.data_ptr<std::int64_t>(), column.data_ptr<std::int64_t>() + column.numel()};
}

std::vector<std::int64_t> labels(const Batch& batch) {
    // Labels are not converted: data_ptr checks the element type, so a batch whose labels are not
    // int64 fails here.
    const torch::Tensor l = batch.labels.contiguous();
    return {l.data_ptr<std::int64_t>(), l.data_ptr<std::int64_t>() + l.numel()};
}

// Joins with single spaces, as `show` prints in the Python script, so the two outputs can be
// compared as strings.
std::string text(const std::vector<std::int64_t>& v) {
    std::string t;
    for (auto x : v) t += (t.empty() ? "" : " ") + std::to_string(x);
    return t;
}

TEST(PrimingSampler, FavouredBatchesHoldTheirBlocksInOrder) {
    // Expected block sizes for a batch of 64. The favoured class counts as two shares of n_classes
    // + 1, each block is rounded down, and the leftovers are 64 mod (n_classes + 1). For four
    // classes: 25.6 gives 25, 12.8 gives 12, and 64 mod 5 gives 4.
    const struct {
        std::int64_t n_classes, favoured, others, leftovers;
    } cases[] = {{2, 42, 21, 1}, {3, 32, 16, 0}, {4, 25, 12, 4}, {5, 21, 10, 4}, {6, 18, 9, 1}, {10, 11, 5, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n_classes);
        const torch::Tensor data = dataset(200, c.n_classes);
        const ClassIndices indices = class_indices_of(data, c.n_classes);
        const std::int64_t f = 1;
        const Batch batch = make_batch(64, data, false, &indices, f);
        const std::vector<std::int64_t> got = labels(batch);
        // The sum need not be 64: four classes give 25 + 3 * 12 + 4 = 65. Stopping here on a wrong
        // size keeps the indexed reads below in range.
        ASSERT_EQ(static_cast<std::int64_t>(got.size()), c.favoured + (c.n_classes - 1) * c.others + c.leftovers);
        EXPECT_EQ(batch.inputs.sizes(), (std::vector<std::int64_t>{static_cast<std::int64_t>(got.size()), 2}));
        std::size_t at = 0;
        for (std::int64_t k = 0; k < c.n_classes; ++k) {
            if (k == f) continue;
            for (std::int64_t i = 0; i < c.others; ++i) EXPECT_EQ(got[at++], k);
        }
        // Leftovers come from all rows, so their classes are not predictable and are skipped; the
        // favoured block must follow them at the end.
        at += static_cast<std::size_t>(c.leftovers);
        for (std::int64_t i = 0; i < c.favoured; ++i) EXPECT_EQ(got[at++], f);
    }
    // With 48 classes the shares of 49 rows come out just below 2 and 1: one favoured row.
    const torch::Tensor data = dataset(480, 48);
    const ClassIndices indices = class_indices_of(data, 48);
    // The fraction is formed before multiplying, so 49 * (1.0 / 49) falls below 1 and truncates to
    // 0. The 47 other classes give no rows, and 49 mod 49 leaves no leftovers.
    EXPECT_EQ(labels(make_batch(49, data, false, &indices, 7)), (std::vector<std::int64_t>{7}));
    // Balancing wins over favouring: 21 rows of each of three classes and one from all rows.
    const torch::Tensor three = dataset(90, 3);
    const ClassIndices three_indices = class_indices_of(three, 3);
    const std::vector<std::int64_t> balanced = labels(make_batch(64, three, true, &three_indices, 2));
    ASSERT_EQ(balanced.size(), 64u);
    // Integer division maps 0-20, 21-41 and 42-62 to classes 0, 1 and 2. Row 63 is the random
    // leftover and stays unchecked.
    for (std::size_t i = 0; i < 63; ++i) EXPECT_EQ(balanced[i], static_cast<std::int64_t>(i / 21));
}

TEST(PrimingSampler, PositionsAreNumpysDraws) {
    const torch::Tensor data = dataset(30, 3);
    const ClassIndices indices = class_indices_of(data, 3);
    // Both sides seed once and then keep drawing from the same stream, so the calls below must
    // stay in the script's order: one draw too many or too few shifts every later line.
    core::rng::seed(0);
    std::string got;
    got += text(positions(make_batch(10, data))) + "\n";
    got += text(positions(make_batch(7, data, true, &indices))) + "\n";
    // Gives 11 positions: two from each other class, two leftovers, five favoured. The favoured
    // rows are drawn first although they stand last in the batch, so draw order and block order
    // differ.
    got += text(positions(make_batch(10, data, false, &indices, 1))) + "\n";
    got += text(positions(make_batch(2, data, true, &indices))) + "\n";   // no class rows, two leftovers
    // 8 mod 4 is 0, so the leftover draw is skipped altogether, as in the script.
    got += text(positions(make_batch(8, data, false, &indices, 0))) + "\n";
    got += text(positions(make_batch(30, data, true, &indices))) + "\n";
    const std::string expected = testing::python(R"(
import numpy as np
np.random.seed(0)
labels = np.arange(30) % 3
idx = [np.argwhere(labels == c).flatten() for c in range(3)]
def show(a): print(' '.join(str(int(x)) for x in a))
def balanced(b):
    per = [np.random.choice(idx[c], size=int(b / 3)) for c in range(3)]
    left = [np.random.randint(0, 30, size=b % 3)] if b % 3 > 0 else []
    show(np.concatenate(per + left))
def favoured(b, f):
    fav = [np.random.choice(idx[f], size=int(b * (2.0 / 4)))]
    per = [np.random.choice(idx[c], size=int(b * (1.0 / 4))) for c in range(3) if c != f]
    left = [np.random.randint(0, 30, size=b % 4)] if b % 4 > 0 else []
    show(np.concatenate(per + left + fav))
show(np.random.randint(0, 30, size=10))
balanced(7)
favoured(10, 1)
balanced(2)
favoured(8, 0)
balanced(30)
)");
    EXPECT_EQ(got, expected);
}

TEST(PrimingSampler, FirstBatchReportAndFailures) {
    const torch::Tensor data = dataset(30, 3);
    const ClassIndices indices = class_indices_of(data, 3);
    // Expected number of log lines and the heading for each mode. Both -1 and -2 mean no favoured
    // class, and balancing decides the heading even when a class is favoured.
    const struct {
        bool balance;
        std::int64_t favor_class;
        std::size_t lines;
        const char* first;
    } cases[] = {{false, -1, 1, "Using Regular Randomly Sampled Mini-Batches"},
                 {false, -2, 1, "Using Regular Randomly Sampled Mini-Batches"},
                 {true, -1, 5, "Using Balanced Mini-Batches"},
                 {true, 2, 5, "Using Balanced Mini-Batches"},
                 {false, 2, 7, "Using Mini-Batches that favor class 2"}};
    for (const auto& c : cases) {
        capacity::testing::LogCapture log;
        // Shares the capture with the reporting call below, so the line count there holds only if
        // this call logs nothing.
        make_batch(9, data, c.balance, &indices, c.favor_class, false);
        EXPECT_TRUE(log.lines().empty());
        make_batch(9, data, c.balance, &indices, c.favor_class, true);
        ASSERT_EQ(log.lines().size(), c.lines);
        EXPECT_EQ(log.lines().front(), c.first);
        // Regular batches log just the heading; the block details exist only for the other two
        // modes.
        if (c.lines > 1) {
            EXPECT_EQ(log.lines()[1], "First Batches Indices:");
            EXPECT_EQ(log.lines()[3].substr(0, 16), "Classes present:");
        }
    }
    {
        capacity::testing::LogCapture log;
        make_batch(9, data, true, &indices, -1, true);
        // Nine rows over three classes are three each with nothing left over, so this text is
        // fixed although the drawn rows are random.
        EXPECT_EQ(log.lines()[3], "Classes present:[[0], [1], [2]]");
        EXPECT_EQ(log.lines()[4], "Leftover random indices:[]");
    }

    // The data still has rows of class 1; only its index list is empty, and that list is what the
    // class draws use.
    const ClassIndices missing_one = {indices[0], {}, indices[2]};
    // Checks the Python exception name and the exact message. A call that does not throw is
    // recorded without ending the test, so the remaining calls still run.
    const auto fails = [&](auto call, const std::string& kind, const std::string& text) {
        try {
            call();
            ADD_FAILURE() << "no error for " << text;
        } catch (const core::Error& e) {
            EXPECT_EQ(e.kind(), kind);
            EXPECT_EQ(e.what(), text);
        }
    };
    // Classes run from 0 to 2, so 3 is the first index past the end.
    fails([&] { make_batch(9, data, false, &indices, 3); }, "IndexError", "list index out of range");
    fails([&] { make_batch(9, data, true, &missing_one); }, "ValueError", "'a' cannot be empty unless no samples are taken");
    fails([&] { make_batch(9, data, true, nullptr); }, "TypeError", "object of type 'NoneType' has no len()");
    // A class without rows is no error while nothing is drawn from it.
    EXPECT_EQ(make_batch(2, data, true, &missing_one).labels.size(0), 2);
}

}  // namespace
}  // namespace quvenor::priming
