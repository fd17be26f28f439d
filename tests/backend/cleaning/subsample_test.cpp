// The sample against numpy's reproduction: RandomState(0).randint(0, t + 1) for each data row t >= n,
// and the rows written by python3's csv.writer.
#include <gtest/gtest.h>

#include <string>

#include "backend/cleaning/subsample.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::cleaning {
namespace {

// Runs subsample() and a Python script on the same input and compares the returned flag and the
// output file byte for byte. table() builds awkward CSV text, and expect_like_numpy() writes it,
// runs both sides and compares. The script fills n slots and then lets later rows overwrite a
// drawn slot. Blank lines neither count nor draw; a single extra draw would shift all later ones.
const char* kReproduction = R"(
import csv, json, sys
import numpy as np
a = json.load(sys.stdin)
rs = np.random.RandomState(0)
n, t, reservoir = a['n'], 0, []
with open(a['input'], encoding='utf-8') as f:
    reader = csv.reader(f)
    header = None if a['headerless'] else next(reader)
    for row in reader:
        if not row:
            continue
        if t < n:
            reservoir.append(row)
        else:
            m = rs.randint(0, t + 1)
            if m < n:
                reservoir[m] = row
        t += 1
with open(a['output'], 'w', encoding='utf-8', newline='') as f:
    writer = csv.writer(f)
    if header is not None:
        writer.writerow(header)
    writer.writerows(reservoir)
print(t > n)
)";

// A table of `rows` data rows whose fields need quoting now and then, with blank lines between.
std::string table(int rows, bool header) {
    // The script opens its input with Python's default newline handling, so the carriage return
    // inside "cr\rhere" is read as a newline, and subsample() has to give the same bytes.
    const char* fields[] = {"plain", "with,comma", "\"quoted\"", "two\nlines", "cr\rhere", "", " ", "caf\xc3\xa9"};
    std::string text = header ? "id,\"na,me\",v\n" : "";
    for (int r = 0; r < rows; ++r) {
        std::string f = fields[r % 8];
        std::string quoted = "\"";
        for (char c : f) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        // Rows 0, 3, 6 and so on end in "\r\n", the others in "\n".
        text += std::to_string(r) + "," + quoted + "\"," + std::to_string(r * r) + (r % 3 ? "\n" : "\r\n");
        if (r % 17 == 3) text += "\n";
        if (r % 29 == 5) text += "   \n";  // blanks only: a data row of one field
    }
    return text;
}

void expect_like_numpy(const std::string& input_text, std::uint64_t n, bool headerless) {
    testing::TempDir dir;
    std::string input = dir.write("in.csv", input_text);
    core::Value args = core::Value::dict({{"input", input},
                                          {"output", dir.file("expected.csv")},
                                          {"n", static_cast<std::int64_t>(n)},
                                          {"headerless", headerless}});
    std::string expected = testing::python(kReproduction, core::json::dumps(args));
    bool sampled = subsample(input, dir.file("out.csv"), n, headerless);
    // The script's last line prints t > n, so the flag is spelled as Python prints a bool.
    EXPECT_EQ(std::string(sampled ? "True" : "False") + "\n", expected) << "n " << n;
    EXPECT_EQ(dir.read("out.csv"), dir.read("expected.csv")) << "n " << n;
}

TEST(CleaningSubsample, MatchesNumpyForEverySampleSize) {
    const std::string with_header = table(300, true);
    // The 300 numbered rows and 11 rows of blanks make 311 data rows, so 301 still drops some and
    // only 1000 keeps them all.
    for (std::uint64_t n : {0, 1, 7, 100, 299, 300, 301, 1000}) expect_like_numpy(with_header, n, false);
    const std::string headerless = table(120, false);
    for (std::uint64_t n : {0, 5, 119, 120, 121}) expect_like_numpy(headerless, n, true);
}

TEST(CleaningSubsample, SmallAndEmptyInputs) {
    expect_like_numpy("a,b\n1,2\n", 20, false);
    expect_like_numpy("\n\n1,2\n\n", 1, false);  // blank header row
    // Without a header to read, empty input is no error: the output is empty and the flag False.
    expect_like_numpy("", 3, true);
    expect_like_numpy("a\n", 0, false);
    testing::TempDir dir;
    // Here a header is expected. The script's next(reader) would raise on this input, so the case
    // is checked without Python.
    EXPECT_THROW(subsample(dir.write("e.csv", ""), dir.file("out.csv"), 3), core::ValueError);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.csv")));
}

}  // namespace
}  // namespace quvenor::cleaning
