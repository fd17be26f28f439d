// The input header reader against Python's csv module reading the same files.
#include <gtest/gtest.h>

#include <fstream>

#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "frontend/csv_header.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quvenor;
using frontend::csv_header::get_csv_file_header;

// Checks the header reader by giving the same files to Python and comparing printed results. The
// main test writes a set of small tables, reads each as a table with a header and as a headerless
// one, and collects two lines per file in the form the Python script prints. Other tests cover
// bytes that are not UTF-8 and a missing file, where the type of the error matters. An absent
// header is written as None, as Python prints it.
std::string repr_of(const std::optional<core::Value>& header) { return header ? core::py::repr(*header) : "None"; }

TEST(FrontendCsvHeader, FirstRowAsPythonsCsvReaderReadsIt) {
    const quvenor::testing::TempDir dir;
    // Several texts probe empty trailing names. In "a,b,,,\n1,2,,5,\n3,4,,,6\n" the last name is
    // column 2 and the first data row fills column 4, so four columns remain; the 6 in the later
    // row does not count. In ",,\n1,2,3\n" there is no name at all and the three empty fields
    // stay.
    const std::vector<std::string> texts = {
        "Name,Age,\"City, State\",Survived\nx,1,\"a, b\",0\n",
        "a,b,\n1,2,3,4\n",
        "a, b\n",
        "\nA,B\n",
        "\"multi\nline\",\"say \"\"hi\"\"\",x\"y\"\n",
        "a,b\r\nc,d\r\n",
        "",
        "a,b,,,\n1,2,,,\n",
        "x1,x2,x3,\n\n,,,\n1,2,3,4\n",
        "a,b,,,\n1,2,,5,\n3,4,,,6\n",
        "a,,\n",
        ",,\n1,2,3\n",
    };
    // A header ends at its last name or the last column its first row of data fills (the empty
    // names after it are no columns); a headerless table's first row counts every field.
    std::string script = "import csv,sys\nfor p in sys.stdin.read().split('\\n'):\n"
                         "    rows = list(csv.reader(open(p, newline='')))\n"
                         "    r = rows[0] if rows else None\n"
                         "    h = r\n"
                         "    if h and any(h):\n"
                         "        n = len(h)\n"
                         "        while h[n - 1] == '': n -= 1\n"
                         "        d = next((x for x in rows[1:] if any(x)), [])\n"
                         "        h = h[:max([n] + [i + 1 for i in range(n, min(len(h), len(d))) if d[i]])]\n"
                         "    print(repr(h)); print(repr(None if r is None else list(range(len(r)))))\n";
    std::string paths, ours;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string path = (dir.path() / ("t" + std::to_string(i) + ".csv")).string();
        // Binary mode keeps "\r\n" as written, and the temporary stream closes at the end of the
        // statement, so the file is complete before it is read.
        std::ofstream(path, std::ios::binary) << texts[i];
        // The separator goes before every path but the first. A trailing newline would make the
        // script open an empty path.
        paths += (i ? "\n" : "") + path;
        ours += repr_of(get_csv_file_header(path, false)) + "\n";
        // An empty file has no first row to count, so the headerless read raises. The None added
        // by hand keeps two lines per file, as the script prints.
        if (texts[i].empty()) {
            EXPECT_THROW(get_csv_file_header(path, true), core::StopIteration);
            ours += "None\n";
        } else {
            ours += repr_of(get_csv_file_header(path, true)) + "\n";
        }
    }
    EXPECT_EQ(ours, quvenor::testing::python(script, paths));
}

TEST(FrontendCsvHeader, OnlyTheFirstRowIsDecoded) {
    const quvenor::testing::TempDir dir;
    // The first row runs over a line break inside quotes, and the invalid byte comes in the row
    // after it. A reader that decoded the whole file would fail here.
    const std::string after = dir.write("after.csv", "a,\"b\nc\"\r\n1,\xff\n" + std::string(5000, 'x'));
    EXPECT_EQ(repr_of(get_csv_file_header(after, false)), "['a', 'b\\nc']");
    EXPECT_EQ(repr_of(get_csv_file_header(after, true)), "[0, 1]");
    // One byte that is never valid in UTF-8, and one two-byte sequence cut off by the end of the
    // file.
    for (const char* text : {"a,\xff\n1,2\n", "a,b\xc3"}) {
        const std::string in = dir.write("in.csv", text);
        EXPECT_THROW(get_csv_file_header(in, false), core::UnicodeDecodeError) << text;
    }
}

TEST(FrontendCsvHeader, UnreadableFileRaisesItsOsError) {
    EXPECT_THROW(get_csv_file_header("/nonexistent/t.csv", false), core::FileNotFoundError);
}

}  // namespace
