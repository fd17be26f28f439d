/*
 * Checks the random generator against two references: numpy's legacy RandomState, run through
 * Python, and the standard library's mt19937. For numpy, a case is a list of steps, each holding a
 * Python expression and the matching C++ call; one function runs the calls, another evaluates the
 * expressions, and the two outputs are compared as plain text. Steps of a case share one
 * generator, so a later step also shows whether the earlier ones consumed the same amount of the
 * stream. The tests that need no Python compare generators directly, including the process-wide
 * one, which they seed before drawing because its state outlives a test.
 */
#include "core/rng.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::core::rng {
namespace {

// One draw made the same way on both sides: a numpy expression on `rs` and our call.
struct Step {
    // Evaluated by the Python script with rs, np and shuffled in scope. It must hold no tab or
    // newline, since those separate steps and cases on the script's input.
    std::string numpy;
    std::function<std::string(RandomState&)> ours;
};
using Case = std::vector<Step>;

// Joins with single spaces, as fmt does in the Python script; an empty vector gives an empty
// string there too.
std::string text(const std::vector<std::int64_t>& values) {
    std::string out;
    for (std::int64_t v : values) out += (out.empty() ? "" : " ") + std::to_string(v);
    return out;
}

std::string text(const std::vector<double>& values) {
    std::string out;
    char buf[40];
    for (double v : values) {
        // Seventeen significant digits tell any two different finite doubles apart, so equal text
        // means equal values, not merely close ones. The longest result, with sign, point and a
        // three-digit exponent, is 24 characters and fits the buffer.
        std::snprintf(buf, sizeof buf, "%.17g", v);
        out += (out.empty() ? "" : " ") + std::string(buf);
    }
    return out;
}

// Runs every case from a fresh generator for each seed, steps in order; a failing step is
// shown as "Kind: message" and ends its case.
std::string run_ours(const std::vector<Case>& cases, const std::vector<std::uint32_t>& seeds) {
    std::string out;
    for (std::uint32_t seed : seeds) {
        for (const Case& c : cases) {
            RandomState rs(seed);
            std::string line;
            for (std::size_t i = 0; i < c.size(); ++i) {
                // The separator goes in before the call, so a step that fails still has its
                // message after " | ", as the join on the Python side places it.
                line += i ? " | " : "";
                try {
                    line += c[i].ours(rs);
                } catch (const Error& e) {
                    // Has to equal Python's exception type name and message, so wording counts as
                    // well as kind. Other exception types are not caught here and fail the test.
                    line += e.kind() + ": " + e.what();
                    break;
                }
            }
            out += line + "\n";
        }
    }
    return out;
}

// Sends one line per case with tabs between steps, and loops over seeds outside and cases inside,
// the same order as run_ours, so the output lines pair up.
std::string run_numpy(const std::vector<Case>& cases, const std::vector<std::uint32_t>& seeds) {
    std::string input;
    for (const Case& c : cases) {
        for (std::size_t i = 0; i < c.size(); ++i) input += (i ? "\t" : "") + c[i].numpy;
        input += "\n";
    }
    // Becomes the body of a Python list literal, for example "0,1,42,"; Python accepts the
    // trailing comma.
    std::string seed_list;
    for (std::uint32_t s : seeds) seed_list += std::to_string(s) + ",";
    // fmt flattens its value, so scalars, lists and tables all print as one row. shuffled copies
    // its argument and returns the copy because numpy shuffles in place and returns None; it uses
    // the global rs, which is rebuilt for each case.
    const std::string script = R"(
import sys
import numpy as np
def fmt(v):
    a = np.asarray(v)
    if a.dtype.kind == 'f':
        return ' '.join('%.17g' % x for x in a.ravel())
    return ' '.join(str(int(x)) for x in a.ravel())
def shuffled(x):
    x = np.array(x)
    rs.shuffle(x)
    return x
cases = [line.rstrip('\n').split('\t') for line in sys.stdin]
for seed in [)" + seed_list + R"(]:
    for steps in cases:
        rs = np.random.RandomState(seed)
        parts = []
        for expr in steps:
            try:
                parts.append(fmt(eval(expr)))
            except Exception as e:
                parts.append(type(e).__name__ + ': ' + str(e))
                break
        print(' | '.join(parts))
)";
    return testing::python(script, input);
}

void expect_same_as_numpy(const std::vector<Case>& cases, const std::vector<std::uint32_t>& seeds) {
    EXPECT_EQ(run_ours(cases, seeds), run_numpy(cases, seeds));
}

Step sample(std::size_t n) {
    // The count is captured by value because the lambda runs after this function has returned.
    return {"rs.random_sample(" + std::to_string(n) + ")",
            [n](RandomState& rs) { return text(rs.random_sample(n)); }};
}

// The bounds come twice, as Python source and as integers, so that one can be written as "2**32 +
// 1". Both forms must mean the same value, and the upper bound is exclusive.
Step randint(const std::string& low, const std::string& high, std::int64_t lo, std::int64_t hi,
             std::size_t n) {
    return {"rs.randint(" + low + ", " + high + ", size=" + std::to_string(n) + ")",
            [=](RandomState& rs) { return text(rs.randint(lo, hi, n)); }};
}

Step permutation(std::size_t n) {
    return {"rs.permutation(" + std::to_string(n) + ")",
            [n](RandomState& rs) { return text(rs.permutation(n)); }};
}

TEST(RngStreams, DrawsMatchNumpyLegacyGenerator) {
    // The randint widths sit around powers of two: 0 to 2**32 has a largest offset of 2**32 - 1,
    // which just fits 32 bits, while one more value needs 33. The widest range spans 2**64 - 1
    // values, more than a signed 64-bit integer can hold.
    const std::vector<Case> cases = {
        {sample(25)},
        // A range of one value draws nothing: the sample after it starts the stream.
        {randint("0", "1", 0, 1, 5), sample(2)},
        {randint("0", "2", 0, 2, 40)},
        {randint("0", "7", 0, 7, 40)},
        {randint("0", "8", 0, 8, 40)},
        {randint("0", "2**31 - 1", 0, (1LL << 31) - 1, 8)},
        {randint("-1000", "1000", -1000, 1000, 40), randint("0", "3", 0, 3, 10)},
        {randint("0", "2**32", 0, 1LL << 32, 8), sample(1)},
        {randint("0", "2**32 + 1", 0, (1LL << 32) + 1, 8), sample(1)},
        {randint("5", "2**40 + 3", 5, (1LL << 40) + 3, 8)},
        {randint("-2**63", "2**63 - 1", INT64_MIN, INT64_MAX, 6)},
        {{"[rs.randint(3, 9) for _ in range(6)]",
          [](RandomState& rs) {
              std::vector<std::int64_t> v;
              for (int i = 0; i < 6; ++i) v.push_back(rs.randint(3, 9));
              return text(v);
          }}},
        {permutation(0), permutation(1), permutation(2), sample(1)},
        {permutation(10), permutation(300)},
        {{"shuffled([0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5])",
          [](RandomState& rs) {
              std::vector<double> v{0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5};
              rs.shuffle(v);
              return text(v);
          }}},
        // Shuffling the rows of a table equals taking the rows in permutation order.
        {{"shuffled(np.arange(24).reshape(8, 3))",
          [](RandomState& rs) {
              // The table holds 0 to 23 in rows of three, so row r is 3r, 3r + 1, 3r + 2; row 5
              // gives 15 16 17.
              std::vector<std::int64_t> rows;
              for (std::int64_t r : rs.permutation(8))
                  for (std::int64_t c = 0; c < 3; ++c) rows.push_back(r * 3 + c);
              return text(rows);
          }}},
        {{"rs.uniform(-3.5, 2.25, 12)",
          [](RandomState& rs) { return text(rs.uniform(-3.5, 2.25, 12)); }},
         {"rs.uniform(7.0, 7.0, 2)", [](RandomState& rs) { return text(rs.uniform(7.0, 7.0, 2)); }}},
        {{"rs.choice(5, 30)", [](RandomState& rs) { return text(rs.choice(5, 30)); }}},
        {{"rs.choice(10, 4, replace=False)",
          [](RandomState& rs) { return text(rs.choice(10, 4, false)); }},
         sample(1)},
        {{"rs.choice(5, 40, p=[0.1, 0.0, 0.4, 0.2, 0.3])",
          [](RandomState& rs) {
              // The running sums are 0.1, 0.1, 0.5, 0.7 and 1.0, so item 1 covers an empty
              // interval.
              const std::vector<double> p{0.1, 0.0, 0.4, 0.2, 0.3};
              return text(rs.choice(5, 40, true, p));
          }}},
        // Class shares as a caller computes them: counts divided by the row count.
        {{"rs.choice(3, 2000, p=[7/19, 5/19, 7/19])",
          [](RandomState& rs) {
              // These quotients are rounded, so their sum need not be exactly 1. The Python
              // expression makes the same divisions.
              const std::vector<double> p{7.0 / 19, 5.0 / 19, 7.0 / 19};
              return text(rs.choice(3, 2000, true, p));
          }}},
        // Without replacement a heavy favourite repeats, so several rounds of draws are needed.
        {{"rs.choice(6, 5, replace=False, p=[0.9, 0.02, 0.02, 0.02, 0.02, 0.02])",
          [](RandomState& rs) {
              // Five distinct items out of six means at least four of them carry weight 0.02. The
              // sample that follows checks that both sides used up the same draws on the way.
              const std::vector<double> p{0.9, 0.02, 0.02, 0.02, 0.02, 0.02};
              return text(rs.choice(6, 5, false, p));
          }},
         sample(1)},
    };
    expect_same_as_numpy(cases, {0, 1, 42, 4294967295u});
}

// A shuffle's draws taken without its items leave the generator where the shuffle leaves it.
TEST(RngStreams, ShuffleDrawsAloneLeaveTheGeneratorAsTheShuffle) {
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{1000}}) {
        RandomState shuffled(7), drawn(7);
        shuffled.permutation(n);
        drawn.draw_shuffle(n);
        // Comparing the next raw word exposes a difference in how many words were consumed, which
        // the discarded permutation could not show.
        EXPECT_EQ(drawn.next_uint32(), shuffled.next_uint32()) << "n " << n;
    }
}

// The generator word for word against the standard library's MT19937, across several refills of
// its state, after skips that end on, before and past a refill, and from a copy.
TEST(RngEngine, WordsMatchTheStandardMersenneTwister) {
    for (const std::uint32_t seed : {0u, 1u, 5489u, 0xffffffffu}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Mt19937 ours(seed);
        std::mt19937 standard(seed);
        // The generators are not reseeded between skips, so positions add up: the skip of 1 starts
        // at word 1500, which is 252 words into the third block of 624. Each run of 1500 words
        // crosses at least two refills.
        for (const std::uint64_t skip : {0ull, 1ull, 623ull, 624ull, 625ull, 1248ull, 5000ull, 100000ull}) {
            SCOPED_TRACE("skip " + std::to_string(skip));
            ours.discard(skip);
            standard.discard(skip);
            for (int i = 0; i < 1500; ++i) ASSERT_EQ(ours(), standard()) << "word " << i;
        }
        // The copy is compared with the standard generator's continuing stream, so it must carry
        // over both the state and the position in it. 700 words exceed one block, so it must also
        // refill by itself.
        Mt19937 copy = ours;
        for (int i = 0; i < 700; ++i) ASSERT_EQ(copy(), standard()) << "copied, word " << i;
    }
}

TEST(RngErrors, BadArgumentsFailAsNumpyDoes) {
    // Wraps a call returning integers into a step that returns text, keeping its own copy of the
    // call.
    auto ints = [](auto call) { return [call](RandomState& rs) { return text(call(rs)); }; };
    // The steps below capture these vectors by reference; that holds because the cases are run
    // before the test returns.
    const std::vector<double> half{0.5, 0.5};
    const std::vector<double> with_nan{std::nan(""), 1.0};
    const std::vector<double> negative{-0.5, 1.5};
    const std::vector<double> too_much{0.5, 0.6};
    const std::vector<double> one_positive{1.0, 0.0, 0.0};
    // No expected result is written down: whatever numpy prints, values or an error, must be
    // matched, which matters for requests of size 0. In the uniform case the width, 2e308,
    // overflows a double to infinity.
    const std::vector<Case> cases = {
        {{"rs.randint(5, 2, size=1)", ints([](RandomState& rs) { return rs.randint(5, 2, 1); })}},
        {{"rs.randint(0, 0, size=1)", ints([](RandomState& rs) { return rs.randint(0, 0, 1); })}},
        {{"rs.randint(5, 2, size=0)", ints([](RandomState& rs) { return rs.randint(5, 2, 0); })}},
        {{"rs.uniform(-1e308, 1e308, 2)",
          [](RandomState& rs) { return text(rs.uniform(-1e308, 1e308, 2)); }}},
        {{"rs.choice(0, 3)", ints([](RandomState& rs) { return rs.choice(0, 3); })}},
        {{"rs.choice(0, 0)", ints([](RandomState& rs) { return rs.choice(0, 0); })}},
        {{"rs.choice(-1, 0, replace=False)",
          ints([](RandomState& rs) { return rs.choice(-1, 0, false); })}},
        {{"rs.choice(3, 2, p=[0.5, 0.5])",
          ints([&](RandomState& rs) { return rs.choice(3, 2, true, half); })}},
        {{"rs.choice(2, 2, p=[float('nan'), 1.0])",
          ints([&](RandomState& rs) { return rs.choice(2, 2, true, with_nan); })}},
        {{"rs.choice(2, 2, p=[-0.5, 1.5])",
          ints([&](RandomState& rs) { return rs.choice(2, 2, true, negative); })}},
        {{"rs.choice(2, 2, p=[0.5, 0.6])",
          ints([&](RandomState& rs) { return rs.choice(2, 2, true, too_much); })}},
        {{"rs.choice(3, 4, replace=False)",
          ints([](RandomState& rs) { return rs.choice(3, 4, false); })}},
        {{"rs.choice(3, 2, replace=False, p=[1.0, 0.0, 0.0])",
          ints([&](RandomState& rs) { return rs.choice(3, 2, false, one_positive); })}},
    };
    expect_same_as_numpy(cases, {0});
}

TEST(RngGlobal, SeedRestartsTheProcessWideStream) {
    EXPECT_EQ(&global(), &global());
    seed(7);
    const std::vector<double> first = global().random_sample(4);
    // Moves the stream further on, so the next seeding has to discard more than the first four
    // samples.
    global().permutation(50);
    seed(7);
    EXPECT_EQ(global().random_sample(4), first);
    seed(0);
    EXPECT_EQ(global().randint(0, 1000, 5), RandomState(0).randint(0, 1000, 5));
}

// A thread with a generator of its own draws from it and seeds it; the process-wide generator
// and other threads are untouched, and the thread draws from the process-wide one again after.
TEST(RngGlobal, ThreadGeneratorStandsInOnItsThreadOnly) {
    seed(3);
    RandomState own(9);
    // Written by the thread and read only after join, so they need no lock.
    std::vector<double> drawn, after;
    std::thread([&] {
        {
            // From here to the end of the block, global() and seed() on this thread act on own,
            // which must outlive this object.
            const ThreadGenerator drawing(own);
            drawn = global().random_sample(3);
            seed(5);
        }
        after = global().random_sample(2);
    }).join();
    EXPECT_EQ(drawn, RandomState(9).random_sample(3));
    // own stands at the start of stream 5, so the seeding inside the thread reached it.
    EXPECT_EQ(own.random_sample(2), RandomState(5).random_sample(2));
    EXPECT_EQ(after, RandomState(3).random_sample(2));
    // The thread's last draws came from the process-wide stream, which goes on from there.
    RandomState reference(3);
    reference.random_sample(2);
    EXPECT_EQ(global().random_sample(2), reference.random_sample(2));
}

}  // namespace
}  // namespace quvenor::core::rng
