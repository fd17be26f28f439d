/*
 * Checks the conversion of a CSV table into a numeric one, from single cells and class labels up
 * to whole runs through Meter::clean. The encoders turn cells into numbers or CRC-32 checksums,
 * and encoding a label also records its class in a state shared by the process, from which a run
 * derives its class list and renumbering. Tests that encode labels directly therefore reset that
 * state first, while a run replaces it by itself. Results are printed in Python's notation, so
 * they can be compared with literals or with the output of a python3 script that follows the same
 * rules.
 */
#include "client/legacy_clean.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "client/legacy_encoders.hpp"
#include "client/meter.hpp"
#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace legacy = quvenor::client::legacy;
using quvenor::client::LegacyCleanResult;
using quvenor::client::Meter;
using quvenor::core::Dict;
using quvenor::core::Value;
using quvenor::testing::TempDir;

namespace {

// Both serve as mapped class values that int() refuses: infinity with an OverflowError, NaN with a
// ValueError.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Class keys, tables and name lists as Python prints them: texts quoted, checksums bare.
std::string key_repr(const legacy::ClassKey& key) {
    // The quotes keep the two kinds of key apart in comparisons: the text '0' and a checksum 0 are
    // different classes.
    if (const std::string* text = std::get_if<std::string>(&key)) return quvenor::core::py::repr_str(*text);
    return std::to_string(std::get<std::uint32_t>(key));
}

std::string keys_repr(const std::vector<legacy::ClassKey>& keys) {
    std::string out = "[";
    // The opening bracket alone has size 1, so a longer text means that a key came before and a
    // comma is due.
    for (const legacy::ClassKey& key : keys) out += (out.size() > 1 ? ", " : "") + key_repr(key);
    return out + "]";
}

// An absent list prints as None and an empty one as [], so a comparison tells the two apart.
std::string names_repr(const std::optional<std::vector<std::string>>& names) {
    if (!names) return "None";
    return quvenor::core::py::repr(Value(quvenor::core::List(names->begin(), names->end())));
}

template <class V>
std::string table_repr(const legacy::KeyedTable<V>& table) {
    std::string out = "{";
    // Keeps the order of items(), which the cases expect to be that of first appearance: the
    // labels 1, 0, 1 give {'1': '1', '0': '0'}.
    for (const auto& [key, value] : table.items()) {
        if (out.size() > 1) out += ", ";
        out += key_repr(key) + ": ";
        // Has to be decided at compile time, as std::to_string has no overload for a string and
        // the other branch would not compile.
        if constexpr (std::is_same_v<V, std::string>) {
            out += quvenor::core::py::repr_str(value);
        } else {
            out += std::to_string(value);
        }
    }
    return out + "}";
}

// The text for "nothing was thrown" matches no expected error, so a failure that does not happen
// shows up in the comparison.
std::string error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const quvenor::core::Error& e) {
        return e.kind() + ": " + e.what();
    }
    return "no error";
}

// ---- cell encoders -------------------------------------------------------------------------

TEST(MeterLegacyCleanEncoders, ConvertEncodesEachKindOfCell) {
    // A rounding of -1 leaves floats as they are. The flag pins which alternative of Encoded is
    // held, which a comparison of texts does not show.
    struct Case {
        const char* cell;
        long rounding;
        const char* text;
        bool integer;
    };
    // An integer literal is tried first and keeps all its digits, whatever the rounding; then a
    // float; what remains becomes the CRC-32 of its text. NaN takes the checksum too, so "nan" and
    // "NaN" differ. Any rounding but -1 ends in an integer cut toward zero: 2.75 with 2 is 2.75 *
    // 100 / 100, then 2, and -3.7 gives -3. Infinity has no integer and falls back to the
    // checksum, as does 2.5 with 400, where the power of ten overflows, or with -400, where it
    // becomes 0 and divides.
    const Case cases[] = {
        {"42", -1, "42", true},
        {" 007 ", -1, "7", true},
        {"+5", -1, "5", true},
        {"1_000", -1, "1000", true},
        {"123456789012345678901234567890", -1, "123456789012345678901234567890", true},
        {" -000123456789012345678901234567890\t", 2, "-123456789012345678901234567890", true},
        {"2.5", -1, "2.5", false},
        {"3.0", -1, "3.0", false},
        {"1e20", -1, "1e+20", false},
        {"0.00001", -1, "1e-05", false},
        {"-0.0", -1, "-0.0", false},
        {"1e400", -1, "inf", false},
        {"2.75", 2, "2", true},
        {"-3.7", 2, "-3", true},
        {"-0.5", 2, "0", true},
        {"42", 2, "42", true},
        {"1e20", 2, "100000000000000000000", true},
        {"inf", 2, "3890785273", true},
        {"inf", -1, "inf", false},
        {"2.7", 0, "2", true},
        {"2", 0, "2", true},
        {"nan", -1, "1810114945", true},
        {"NaN", -1, "1757892521", true},
        {"-nan", -1, "3887683692", true},
        {"abc", -1, "891568578", true},
        {"", -1, "0", true},
        {"2.5", 400, "2233083363", true},
        {"42", 400, "42", true},
        {"2.5", -400, "2233083363", true},
    };
    for (const Case& c : cases) {
        const Dict none;
        legacy::Encoded value = legacy::Encoders(c.rounding, none).convert(c.cell);
        EXPECT_EQ(legacy::text(value), c.text) << "cell '" << c.cell << "' rounding " << c.rounding;
        EXPECT_EQ(std::holds_alternative<legacy::Integer>(value), c.integer) << c.cell;
    }
    // Quotes, brackets and commas go while inner blanks stay. A cell of brackets alone ends up
    // empty, and the CRC-32 of no bytes is 0.
    EXPECT_EQ(legacy::remove_bad_chars("\"(1,5)\" x"), "15 x");
    const Dict none;
    EXPECT_EQ(legacy::text(legacy::Encoders(-1, none).convert(legacy::remove_bad_chars("()"))), "0");
}

// A table of cells whose encodings python3's int(), float(), repr() and zlib.crc32 decide.
const std::vector<std::string> kOracleCells = {
    "0", "-0", "17", " +17 ", "1_000_000", "1__0", "_1", "1_", "0x10", "1e5", "1E-5", ".5", "5.", "-.5e-3",
    "1_0.2_5", "9223372036854775807", "9223372036854775808", "-9223372036854775809",
    "000000000000000000000000000000000000042", "123456789012345678901234567890", "\xd9\xa1\xd9\xa2\xd9\xa3",
    "\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6\xd9\xa7\xd9\xa8\xd9\xa9\xd9\xa0\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4"
    "\xd9\xa5\xd9\xa6\xd9\xa7\xd9\xa8\xd9\xa9\xd9\xa0",
    "\xe2\x80\x83" "12\xe2\x80\x83", "\xef\xbb\xbf" "1", "2.5", "2.99", "-3.7", "0.1", "1e300", "-1.5e300",
    "1.7976931348623157e308", "1e400", "-1e400", "1e-400", "5e-324", "4.9e-324", "inf", "-Infinity", "iNfInItY",
    "nan", "-NaN", "abc", "", " ", "caf\xc3\xa9", "12abc", "1 2", "--1", "+-1", "1e", "e5",
};

// The repr of a list of strings is also valid Python source, so quotes and control characters
// arrive in the script already escaped.
std::string python_list(const std::vector<std::string>& texts) {
    return quvenor::core::py::repr(Value(quvenor::core::List(texts.begin(), texts.end())));
}

TEST(MeterLegacyCleanEncoders, ConvertAgreesWithPython) {
    // Must hold the same values in the same order as the tuple in the script: results are paired
    // by line position alone, roundings outside and cells inside.
    const long roundings[] = {-1, 0, 2, 15, 400, -400};
    // The script states the rule being checked: int() first, then float(), with a checksum for
    // anything neither accepts, for NaN and for a rounding that fails.
    std::string script = "import zlib\ncells = " + python_list(kOracleCells) + R"(
def crc(v): return zlib.crc32(v.encode())
def convert(v, r):
    try: return int(v)
    except ValueError: pass
    try: x = float(v)
    except ValueError: return crc(v)
    if x != x: return crc(v)
    if r == -1: return x
    try: return int((x * 10.0 ** r) / 10.0 ** r)
    except (OverflowError, ValueError, ZeroDivisionError): return crc(v)
for r in (-1, 0, 2, 15, 400, -400):
    for v in cells: print(repr(convert(v, r)))
)";
    std::istringstream expected(quvenor::testing::python(script));
    const Dict none;
    for (long rounding : roundings) {
        const legacy::Encoders encoders(rounding, none);
        for (const std::string& cell : kOracleCells) {
            // Declared anew for each cell, so that if the script's output ends early the line is
            // empty and does not repeat the previous answer.
            std::string line;
            std::getline(expected, line);
            EXPECT_EQ(legacy::text(encoders.convert(cell)), line) << "cell '" << cell << "' rounding " << rounding;
        }
    }
}

TEST(MeterLegacyCleanEncoders, ConvertclassidAgreesWithPython) {
    std::vector<std::string> labels = kOracleCells;
    // An empty label is an error for convertclassid and would end the loop below. The erase relies
    // on the list holding an empty cell, since find would otherwise return end(), which must not
    // be erased.
    labels.erase(std::find(labels.begin(), labels.end(), ""));
    // Adds repeats, which must find their earlier class, "2.0" as another spelling of a number,
    // and two words that share one CRC-32.
    labels.insert(labels.end(), {"2.0", "17", "abc", "nan", "plumless", "buckeroo", "-3.2"});
    // A label goes through float() at once, so unlike a cell a 30-digit integer loses digits. A
    // number is its own id and is listed as text; any other label is listed by checksum, and its
    // id is its position in the list. With rounding -1, -3.2 becomes -320, then -3.2 again, then
    // -3.
    std::string script = "import zlib\nlabels = " + python_list(labels) + R"(
def classid(v, r, classlist):
    try:
        x = float(v)
        k = int(int(x * 100) / 100) if r == -1 else int((x * 10.0 ** r) / 10.0 ** r)
        if str(k) not in classlist: classlist.append(str(k))
        return k
    except (ValueError, OverflowError, ZeroDivisionError):
        c = zlib.crc32(v.encode())
        if c not in classlist: classlist.append(c)
        return classlist.index(c)
for r in (-1, 0, 3, 400, -400):
    classlist = []
    print(' '.join(repr(classid(v, r, classlist)) for v in labels))
    print(repr(classlist))
)";
    std::istringstream expected(quvenor::testing::python(script));
    const Dict none;
    for (long rounding : {-1L, 0L, 3L, 400L, -400L}) {
        // Matches the script's fresh classlist for each rounding; classes left from the previous
        // round would shift the positions that serve as ids.
        legacy::reset_class_state();
        const legacy::Encoders encoders(rounding, none);
        std::string ids;
        for (const std::string& label : labels) ids += (ids.empty() ? "" : " ") + legacy::text(encoders.convertclassid(label));
        std::string line;
        std::getline(expected, line);
        EXPECT_EQ(ids, line) << "rounding " << rounding;
        // The script prints two lines for each rounding, the ids and then the class list, so both
        // must be read before the next round.
        std::getline(expected, line);
        EXPECT_EQ(keys_repr(legacy::class_state().classlist()), line) << "rounding " << rounding;
        // Each new class adds one entry to both lists, the key to one and the label as first seen
        // to the other.
        EXPECT_EQ(legacy::class_state().raw_classlist().size(), legacy::class_state().classlist().size());
    }
}

TEST(MeterLegacyCleanEncoders, LabelsRecordTheirClassesOnce) {
    // The ids are what the encoder returns; the three other texts are the shared state afterwards,
    // with revmapping leading from a class key back to the label that created it.
    struct Case {
        std::vector<std::string> labels;
        Dict mapping;
        const char* ids;
        const char* classlist;
        const char* raw_classlist;
        const char* revmapping;
    };
    // "2", "2.0", "2.5" and "2.99" all cut to 2 and form one class, recorded under its first
    // spelling; -3.7 gives the key '-3' and keeps '-3.7' as its raw label. Words get their
    // position as id, so "cat", "dog", "cat" is 0 1 0. With a user mapping the mapped value is
    // returned and its text becomes the key, 1.0 staying '1.0' and true becoming '1', while
    // revmapping stays empty.
    const Case cases[] = {
        {{"1", "0", "1"}, {}, "1 0 1", "['1', '0']", "['1', '0']", "{'1': '1', '0': '0'}"},
        {{"2", "2.0", "2.5", "2.99", "-3.7"}, {}, "2 2 2 2 -3", "['2', '-3']", "['2', '-3.7']",
         "{'2': '2', '-3': '-3.7'}"},
        {{"cat", "dog", "cat"}, {}, "0 1 0", "[2656977832, 2167159165]", "['cat', 'dog']",
         "{2656977832: 'cat', 2167159165: 'dog'}"},
        // Two labels with one CRC-32.
        {{"plumless", "buckeroo"}, {}, "0 0", "[1306201125]", "['plumless']", "{1306201125: 'plumless'}"},
        {{"cat", "0"}, {}, "0 0", "[2656977832, '0']", "['cat', '0']", "{2656977832: 'cat', '0': '0'}"},
        {{"nan", "inf"}, {}, "0 1", "[1810114945, 3890785273]", "['nan', 'inf']",
         "{1810114945: 'nan', 3890785273: 'inf'}"},
        {{"a", "b", "a"}, {{"a", 0}, {"b", 1.0}}, "0 1.0 0", "['0', '1.0']", "['a', 'b']", "{}"},
        {{"x", "y"}, {{"x", true}, {"y", -7}}, "1 -7", "['1', '-7']", "['x', 'y']", "{}"},
    };
    for (const Case& c : cases) {
        legacy::reset_class_state();
        const legacy::Encoders encoders(-1, c.mapping);
        std::string ids;
        for (const std::string& label : c.labels) ids += (ids.empty() ? "" : " ") + legacy::text(encoders.convertclassid(label));
        const legacy::ClassState& state = legacy::class_state();
        EXPECT_EQ(ids, c.ids) << c.labels[0];
        EXPECT_EQ(keys_repr(state.classlist()), c.classlist) << c.labels[0];
        EXPECT_EQ(names_repr(state.raw_classlist()), c.raw_classlist) << c.labels[0];
        EXPECT_EQ(table_repr(state.revmapping()), c.revmapping) << c.labels[0];
    }

    // The ids expected below are positions counted from 0, so no class of the cases above may
    // remain.
    legacy::reset_class_state();
    const Dict none;
    const legacy::Encoders encoders(-1, none);
    for (int i = 0; i <= 100; ++i) {
        EXPECT_EQ(legacy::text(encoders.convertclassid("class" + std::to_string(i))), std::to_string(i));
    }
    // A label seen before gets its old position back and leaves the list at the 101 classes
    // numbered 0 to 100.
    EXPECT_EQ(legacy::text(encoders.convertclassid("class50")), "50");
    EXPECT_EQ(legacy::class_state().classlist().size(), 101u);
}

TEST(MeterLegacyCleanEncoders, BadLabelsFailAndAddNothing) {
    struct Case {
        Dict mapping;
        const char* label;
        const char* error;
    };
    // Mapping keys are compared with their type, so the integer key 1 does not serve the label
    // "1". A mapped value must equal its own int(): 2.5 and the text "3" do not, whereas "abc",
    // infinity, NaN and None already fail in int() and surface with that error.
    const Case cases[] = {
        {{}, "", "ValueError: All cells in the target column must contain a class label."},
        {{{"a", 0}}, "", "ValueError: All cells in the target column must contain a class label."},
        {{{"a", 0}, {"b", 1.0}}, "c",
         "ValueError: Class label 'c' encountered in input not defined in user-provided mapping."},
        {{{"a", 0}, {1, 1}}, "1", "ValueError: Class label '1' encountered in input not defined in user-provided mapping."},
        {{{"a", 0}, {"b", 2.5}}, "b", "ValueError: Class labels must be mapped to integer values."},
        {{{"a", 0}, {"b", "3"}}, "b", "ValueError: Class labels must be mapped to integer values."},
        {{{"a", 0}, {"b", "abc"}}, "b", "ValueError: invalid literal for int() with base 10: 'abc'"},
        {{{"a", 0}, {"b", kInf}}, "b", "OverflowError: cannot convert float infinity to integer"},
        {{{"a", 0}, {"b", kNaN}}, "b", "ValueError: cannot convert float NaN to integer"},
        {{{"a", 0}, {"b", Value()}}, "b",
         "TypeError: int() argument must be a string, a bytes-like object or a real number, not 'NoneType'"},
    };
    for (const Case& c : cases) {
        legacy::reset_class_state();
        const legacy::Encoders encoders(-1, c.mapping);
        // Records one good class first, so that the sizes of 1 below show both that it survives
        // and that the failing label adds nothing to either list.
        encoders.convertclassid("a");
        EXPECT_EQ(error_of([&] { encoders.convertclassid(c.label); }), c.error);
        EXPECT_EQ(legacy::class_state().classlist().size(), 1u) << c.error;
        EXPECT_EQ(legacy::class_state().raw_classlist().size(), 1u) << c.error;
    }
}

TEST(MeterLegacyCleanEncoders, ContiguousKeysAndTheirRenumbering) {
    using Keys = std::vector<legacy::ClassKey>;
    // Contiguous means that the keys are the plain texts of 0 to n-1 in any order, which an empty
    // list meets trivially. '1.0' and ' 0' are not such texts, and a checksum does not count even
    // when its value would fit.
    const std::pair<Keys, bool> contiguity[] = {
        {{}, true},
        {{"1", "0", "2"}, true},
        {{"0", "2"}, false},
        {{"1", "2"}, false},
        {{"0", "1.0"}, false},
        {{" 0", "1"}, false},
        {{"0", std::uint32_t{1}}, false},
        {{"1", "abc", "0"}, false},
        {{"0", "nan", "1"}, false},
    };
    for (const auto& [keys, expected] : contiguity) {
        EXPECT_EQ(legacy::iscontiguous(keys), expected) << keys_repr(keys);
    }

    // Without a reverse mapping the keys themselves are numbered by position: '3' becomes 0 and
    // '5' becomes 1.
    EXPECT_EQ(table_repr(legacy::makecontiguous({"3", "5"}, {})), "{'3': 0, '5': 1}");
    const Keys checksums = {std::uint32_t{2656977832}, std::uint32_t{2167159165}};
    // With one, the original labels take the place of the checksums, so the result is keyed by
    // what the user wrote.
    EXPECT_EQ(table_repr(legacy::makecontiguous(checksums, {{checksums[0], "cat"}, {checksums[1], "dog"}})),
              "{'cat': 0, 'dog': 1}");
    EXPECT_EQ(table_repr(legacy::makecontiguous({"5"}, {{"5", "5.7"}})), "{'5.7': 0}");
    // A reverse mapping that is not empty must cover all keys; '6' is absent, and there is no
    // fallback to the key itself.
    EXPECT_EQ(error_of([] { legacy::makecontiguous({"5", "6"}, {{"5", "5.7"}}); }), "KeyError: '6'");
}

// ---- the run ------------------------------------------------------------------------------

struct Input {
    // The cases fill these fields by position, so their order matters. The defaults stand for a
    // table with a header, no rounding and no user mapping.
    std::string input;
    bool headerless = false;
    long rounding = -1;
    Dict mapping = {};
};

// Leaves in.csv and out.csv in the folder, names that the tests use again afterwards. Meter::clean
// takes the rounding before the headerless flag, the reverse of their order in Input.
LegacyCleanResult clean(const TempDir& dir, const Input& run) {
    return Meter::clean(dir.write("in.csv", run.input), dir.file("out.csv"), run.rounding, run.headerless, run.mapping);
}

TEST(MeterLegacyCleanRun, WritesTheNumericTableAndDescribesIt) {
    // Expectations are kept as printed texts, so that one row of the table holds a whole result:
    // the file written and the fields of LegacyCleanResult.
    struct Case {
        const char* name;
        Input run;
        const char* output;
        // classes rows attributes contiguous mapping / header / ogheader / raw_classlist
        const char* counts;
        // The two headers differ when the table has none of its own: header then names the last
        // column 'target', while ogheader numbers it like the others.
        const char* header;
        const char* ogheader;
        const char* raw_classlist;
    };
    // The written ids are not renumbered: labels 1 and 2 stay 1 and 2 in the file, and the mapping
    // only offers {'1': 0, '2': 1}. Text labels count as not contiguous although the file shows 0
    // and 1, because their class keys are checksums. Blank lines between rows are skipped, but an
    // empty first line is taken as the header, giving []. A line break inside quotes belongs to
    // the cell, so "0\n" is still the label 0. A byte-order mark stays in the first name.
    const Case cases[] = {
        {"text labels", {"a,b,label\n1,2,x\n3,4,y\n5,6,x\n"}, "1,2,0\n3,4,1\n5,6,0\n", "2 3 2 false {'x': 0, 'y': 1}",
         "['a', 'b', 'label']", "['a', 'b', 'label']", "['x', 'y']"},
        {"labels 0 and 1", {"a,l\n5,0\n6,1\n7,0\n"}, "5,0\n6,1\n7,0\n", "2 3 1 true {}", "['a', 'l']", "['a', 'l']",
         "['0', '1']"},
        {"labels 1 and 2", {"a,l\n5,1\n6,2\n7,1\n"}, "5,1\n6,2\n7,1\n", "2 3 1 false {'1': 0, '2': 1}", "['a', 'l']",
         "['a', 'l']", "['1', '2']"},
        {"headerless", {"1,2,3,0\n4,5,6,1\n7,8,9,0\n", true}, "1,2,3,0\n4,5,6,1\n7,8,9,0\n", "2 3 3 true {}",
         "['0', '1', '2', 'target']", "['0', '1', '2', '3']", "['0', '1']"},
        {"blank lines and every line end", {"a,l\r\n\r\n1,0\r\r2,1\n\n3,1\r\n\n"}, "1,0\n2,1\n3,1\n", "2 3 1 true {}",
         "['a', 'l']", "['a', 'l']", "['0', '1']"},
        {"empty first line", {"\n1,0\n2,1\n3,1"}, "1,0\n2,1\n3,1\n", "2 3 1 true {}", "[]", "[]", "['0', '1']"},
        {"header not held to the row length", {"only\n1,0\n2,1\n3,1\n"}, "1,0\n2,1\n3,1\n", "2 3 1 true {}",
         "['only']", "['only']", "['0', '1']"},
        {"quoted cells lose commas, quotes and brackets",
         {"a,l\n\"1,5\",0\n\"(2)\",\"1\"\n\"3\"\"\",\"0\n\"\n4,1\n"}, "15,0\n2,1\n3,0\n4,1\n", "2 4 1 true {}",
         "['a', 'l']", "['a', 'l']", "['0', '1']"},
        {"numbers and their text forms", {"a,b,l\n2.5,1e20,0\n0.00001,inf,1\n-0.0, 7 ,0\n"},
         "2.5,1e+20,0\n1e-05,inf,1\n-0.0,7,0\n", "2 3 2 true {}", "['a', 'b', 'l']", "['a', 'b', 'l']", "['0', '1']"},
        {"rounding", {"a,b,l\n2.75,-3.7,0.5\n1,2,1.5\n3,4,0.9\n", false, 2}, "2,-3,0\n1,2,1\n3,4,0\n", "2 3 2 true {}",
         "['a', 'b', 'l']", "['a', 'b', 'l']", "['0.5', '1.5']"},
        {"user mapping", {"f,l\n1,(a)\n2,b\n3,a\n", false, -1, {{"a", 0}, {"b", 1}}}, "1,0\n2,1\n3,0\n",
         "2 3 1 true {}", "['f', 'l']", "['f', 'l']", "['a', 'b']"},
        {"user mapping with gaps", {"f,l\n1,a\n2,b\n3,a\n", false, -1, {{"a", 3.0}, {"b", 5}}}, "1,3.0\n2,5\n3,3.0\n",
         "2 3 1 false {'3.0': 0, '5': 1}", "['f', 'l']", "['f', 'l']", "['a', 'b']"},
        {"byte-order mark and other characters", {"\xef\xbb\xbf" "a,\xc3\xa9\n1,x\n2,\xc3\xa9\n3,x\n"},
         "1,0\n2,1\n3,0\n", "2 3 1 false {'x': 0, '\xc3\xa9': 1}", "['\\ufeffa', '\xc3\xa9']",
         "['\\ufeffa', '\xc3\xa9']", "['x', '\xc3\xa9']"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        LegacyCleanResult r = clean(dir, c.run);
        EXPECT_EQ(dir.read("out.csv"), c.output) << c.name;
        // Joined in the order the cases use; in them the mapping is {} exactly when the classes
        // are contiguous.
        std::string counts = std::to_string(r.classes) + " " + std::to_string(r.rowcount) + " " +
                             std::to_string(r.attributes) + (r.contiguous ? " true " : " false ") +
                             table_repr(r.mapping);
        EXPECT_EQ(counts, c.counts) << c.name;
        EXPECT_EQ(names_repr(r.header), c.header) << c.name;
        EXPECT_EQ(names_repr(r.ogheader), c.ogheader) << c.name;
        EXPECT_EQ(names_repr(r.raw_classlist), c.raw_classlist) << c.name;
    }
}

TEST(MeterLegacyCleanRun, FailuresKeepEarlierOutputAndTheClassesSoFar) {
    // Put into the output file before each run, so that an untouched file can be told from one
    // that was replaced.
    const char* const kEarlier = "earlier table\n";
    struct Case {
        const char* name;
        Input run;
        const char* error;
        const char* output;  // the output file afterwards (it held kEarlier before)
        const char* classlist;
    };
    // Failures met while reading leave the earlier table in place; the checks on the number of
    // classes come after the new one is written. Row numbers skip the header and blank lines, so
    // "3,4" is row 2. Byte position 10 is 4 for the header, 4 for the first row and 2 for "2,".
    // The names of a header are judged once a row follows: "a,a" alone fails for its missing
    // classes. As many classes as rows is refused, even 2 of 2.
    const Case cases[] = {
        {"duplicate names", {"b,a,b,a,c,l\n1,2,3,4,5,0\n"},
         "ValueError: RFC 4180 CSV format violation in header: Each column must have unique name. Duplicates: "
         "['b', 'a']\nHeader:['b', 'a', 'b', 'a', 'c', 'l']",
         kEarlier, "[]"},
        {"duplicate names tested before the field count", {"it's,it's\n1\n"},
         "ValueError: RFC 4180 CSV format violation in header: Each column must have unique name. Duplicates: "
         "[\"it's\"]\nHeader:[\"it's\", \"it's\"]",
         kEarlier, "[]"},
        {"one field", {"a\n\n1\n"}, "ValueError: Table must contain at least 1 input attribute column and 1 label column.",
         kEarlier, "[]"},
        {"a row too short", {"a,b,l\n1,2,0\n\n3,4\n"},
         "ValueError: RFC 4180 CSV format violation in row 2: Each line must contain the same number of fields "
         "throughout the file.",
         kEarlier, "['0']"},
        {"a row too long", {"1,2,0\n3,4,1\n5,6,7,1\n", true},
         "ValueError: RFC 4180 CSV format violation in row 3: Each line must contain the same number of fields "
         "throughout the file.",
         kEarlier, "['0', '1']"},
        {"a line of blanks", {"a,l\n1,0\n  \n"},
         "ValueError: RFC 4180 CSV format violation in row 2: Each line must contain the same number of fields "
         "throughout the file.",
         kEarlier, "['0']"},
        {"an empty label", {"a,l\n1,x\n2,\"()\"\n"},
         "ValueError: All cells in the target column must contain a class label.", kEarlier, "[2363233923]"},
        {"a label the mapping lacks", {"a,l\n1,x\n2,(y)\n", false, -1, {{"x", 0}}},
         "ValueError: Class label 'y' encountered in input not defined in user-provided mapping.", kEarlier, "['0']"},
        {"invalid UTF-8", {"a,l\n1,0\n2,\xff\n"},
         "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 10: invalid start byte", kEarlier, "[]"},
        {"one class", {"a,l\n1,0\n2,0\n"}, "ValueError: Minimum amount classes must be 2.", "1,0\n2,0\n", "['0']"},
        {"only a header", {"a,a\n\n"}, "ValueError: Minimum amount classes must be 2.", "", "[]"},
        {"no line at all", {""}, "ValueError: Minimum amount classes must be 2.", "", "[]"},
        {"a class per row", {"a,l\n1,x\n2,y\n3,z\n"},
         "ValueError: This looks like a regression problem. This version can only deal with classification.",
         "1,0\n2,1\n3,2\n", "[2363233923, 4225443349, 1657960367]"},
        {"two rows, two classes", {"1,0\n2,1\n", true},
         "ValueError: This looks like a regression problem. This version can only deal with classification.",
         "1,0\n2,1\n", "['0', '1']"},
    };
    for (const Case& c : cases) {
        // A new folder for each case keeps the count of files below exact.
        TempDir dir;
        dir.write("out.csv", kEarlier);
        EXPECT_EQ(error_of([&] { clean(dir, c.run); }), c.error) << c.name;
        EXPECT_EQ(dir.read("out.csv"), c.output) << c.name;
        // The shared state stays readable after a failure and holds the classes of the rows
        // encoded before it.
        EXPECT_EQ(keys_repr(legacy::class_state().classlist()), c.classlist) << c.name;
        // No temporary file is left beside them.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2) << c.name;
    }
}

TEST(MeterLegacyCleanRun, FilesThatCannotBeOpened) {
    TempDir dir;
    EXPECT_EQ(error_of([&] { Meter::clean(dir.file("missing.csv"), dir.file("out.csv")); }),
              "FileNotFoundError: [Errno 2] No such file or directory: '" + dir.file("missing.csv") + "'");
    // A missing input must not leave an empty output file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.csv")));
    const std::string input = dir.write("in.csv", "a,l\n1,0\n2,1\n3,1\n");
    // The folder "no" does not exist and is not created; the error names the output path, not the
    // input.
    EXPECT_EQ(error_of([&] { Meter::clean(input, dir.file("no/out.csv")); }),
              "FileNotFoundError: [Errno 2] No such file or directory: '" + dir.file("no/out.csv") + "'");
}

TEST(MeterLegacyCleanRun, EachRunReplacesTheClassState) {
    TempDir dir;
    LegacyCleanResult first = clean(dir, {"a,l\n1,x\n2,y\n3,x\n"});
    EXPECT_EQ(names_repr(legacy::class_state().raw_classlist()), "['x', 'y']");
    // Three classes need a fourth row here, as three in three rows would be refused as a
    // regression problem.
    LegacyCleanResult second = clean(dir, {"a,l\n1,7\n2,8\n3,9\n4,7\n"});
    EXPECT_EQ(keys_repr(legacy::class_state().classlist()), "['7', '8', '9']");
    // Read after the second run on purpose: a result keeps its own names, although the state they
    // came from has been replaced.
    EXPECT_EQ(names_repr(first.raw_classlist), "['x', 'y']");
    EXPECT_EQ(names_repr(second.raw_classlist), "['7', '8', '9']");
    EXPECT_EQ(table_repr(second.mapping), "{'7': 0, '8': 1, '9': 2}");
}

TEST(MeterLegacyCleanRun, OutputDoesNotDependOnTheBufferLimit) {
    std::string input = "a,b,c,l\n";
    // Mixes integers, quoted floats, a text cell and the labels a, b and c in turn, so the rows
    // differ in length and the limits below fall at different places in them.
    for (int i = 0; i < 40; ++i) input += std::to_string(i) + ",\"" + std::to_string(i * 0.5) + "\", x ," + "abc"[i % 3] + "\n";
    TempDir dir;
    clean(dir, {input});
    const std::string whole = dir.read("out.csv");
    // Makes sure that the text used as the reference is complete before other runs are compared
    // with it.
    ASSERT_EQ(std::count(whole.begin(), whole.end(), '\n'), 40);
    const Dict none;
    for (long iobuf : {1L, 2L, 7L, 8L, 9L, 100L}) {
        // Calls the function beneath the facade, whose last argument is the buffer limit, on the
        // in.csv that the first run left in the folder.
        legacy::clean(dir.file("in.csv"), dir.file("small.csv"), -1, false, none, iobuf);
        EXPECT_EQ(dir.read("small.csv"), whole) << "limit " << iobuf;
    }
}

// A table whose cleaned text spans several blocks of the writer: the same bytes whether the
// buffer is sent each row or only by its size.
TEST(MeterLegacyCleanRun, TextOfSeveralBlocksIsWrittenWhole) {
    std::string input = "a,b,c,l\n";
    // The exponents run from 0 to 29, so the third column changes between short forms and ones
    // such as 1e+20.
    for (int i = 0; i < 120000; ++i)
        input += std::to_string(i) + ",\"" + std::to_string(i * 0.25) + "\",1e" + std::to_string(i % 30) + "," + "xyz"[i % 3] + "\n";
    TempDir dir;
    clean(dir, {input});
    const std::string whole = dir.read("out.csv");
    // Guards the purpose of the test: with less than 2 MiB of output the text might no longer span
    // several blocks.
    ASSERT_GT(whole.size(), std::size_t{2} << 20);
    ASSERT_EQ(std::count(whole.begin(), whole.end(), '\n'), 120000);
    // A limit of 1 is reached by any row, which gives the run that sends its buffer row by row.
    legacy::clean(dir.file("in.csv"), dir.file("rows.csv"), -1, false, Dict(), 1);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of several
    // megabytes.
    EXPECT_TRUE(dir.read("rows.csv") == whole);
}

}  // namespace
