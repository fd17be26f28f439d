// The whole capacity progression, forest, network and risk-weighted measurements included, on
// the fixture tables, against the results recorded in tests/fixtures/capacity/*.progression.json.
// Every double is compared through its shortest round-trip text, so a result that changes in its
// last bit fails: speed-ups of the engine and its learners must leave every result as it was.
// QUVENOR_WRITE_GOLDEN=1 rewrites the recorded results instead (only for a deliberate change of
// a result, said so in the commit).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "backend/capacity/labels.hpp"
#include "backend/capacity/progression.hpp"
#include "core/csv.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "support/paths.hpp"

namespace quvenor::capacity {
namespace {

const std::string DIR = quvenor::testing::fixtures_dir() + "/capacity/";

// The progression of a table as the data meter runs it, one line per entry.
std::string progression_text(const std::string& name) {
    Table arr = core::csv::load_table(DIR + name + ".csv");
    std::set<double> classes;
    for (double label : label_column(arr)) classes.insert(label);
    std::string text;
    for (const auto& entry : multi_gen_prog_np(arr, static_cast<int>(classes.size()))) {
        const core::Value v = std::holds_alternative<double>(entry) ? core::Value(std::get<double>(entry))
                                                                    : std::get<CapacityResult>(entry).to_value();
        text += core::json::dumps(v) + "\n";
    }
    return text;
}

class CapacityGolden : public ::testing::TestWithParam<const char*> {};

TEST_P(CapacityGolden, ResultsAreUnchanged) {
    const std::string name = GetParam();
    const std::string path = DIR + name + ".progression.json";
    const std::string measured = progression_text(name);
    if (const char* write = std::getenv("QUVENOR_WRITE_GOLDEN"); write != nullptr && std::string(write) == "1") {
        std::ofstream(path, std::ios::binary) << measured;
        GTEST_SKIP() << "rewrote " << path;
    }
    EXPECT_EQ(measured, core::files::read_file(path));
}

INSTANTIATE_TEST_SUITE_P(Tables, CapacityGolden,
                         ::testing::Values("three_classes", "two_classes_integers", "five_classes_wide",
                                           "huge_values"));

}  // namespace
}  // namespace quvenor::capacity
