// The stand-alone preprocessor: written file, header and class texts, and its own failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/cleaning/preprocess.hpp"
#include "core/errors.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::cleaning {
namespace {

struct Case {
    const char* what;
    std::string input;
    // A column name in header mode, and an index written as text, such as "1" or "-2", in
    // headerless mode.
    std::string target;
    bool headerless;
    std::vector<std::string> ignorecolumns;
    // Rows with these classes are left out of the written file, yet their classes still appear in
    // unique_classes.
    std::vector<std::string> ignorelabels;
    std::string output;  // or "<Kind>: <text>" of the failure
    // Every column of the input in its own order, ignored ones included, with names as read: "n,m"
    // keeps its comma here. Headerless input gets "0", "1" and so on.
    std::vector<std::string> header;
    // Compared in order, which is that of first appearance. Numeric labels are reduced to their
    // whole part, so 1, 1.0 and 1e0 make one class "1", while the file keeps each label as it was
    // written.
    std::vector<std::string> unique_classes;
};

// One table can hold both outcomes because output is compared with the file on success and with
// the error text on failure. If an expected failure does not happen, the file's text differs from
// the message and the check fails. The header and classes of a failure case are not looked at.
void check(const Case& c) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    std::string input = dir.write("in.csv", c.input);
    try {
        auto result = preprocess(input, dir.file("out.csv"), c.target, c.headerless, c.ignorecolumns,
                                 c.ignorelabels);
        EXPECT_EQ(dir.read("out.csv"), c.output);
        EXPECT_EQ(result.header, c.header);
        EXPECT_EQ(result.unique_classes, c.unique_classes);
    } catch (const core::Error& e) {
        EXPECT_EQ(e.kind() + ": " + e.what(), c.output);
        // A failure must leave no output behind, even when it comes from a later row after earlier
        // ones were accepted.
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.csv")));
    }
}

TEST(CleaningPreprocess, HeaderMode) {
    // Attributes are looked up by name, so with the header "x,x,t" both x columns take the last
    // one's value and the row "1,2,a" is written as "2,2,a". A short row fails when an attribute
    // is lacking, but a lacking label only becomes None: with b ignored, "1,2" under "a,b,t" gives
    // "1,None".
    const std::vector<Case> cases = {
        {"last column is the label", "a,b,c,t\n1,2,3,x\n", "", false, {"b"}, {}, "a,c,t\n1,3,x\n",
         {"a", "b", "c", "t"}, {"x"}},
        {"label named in the middle", "a,t,b\n1,x,2\n", "t", false, {}, {}, "a,b,t\n1,2,x\n", {"a", "t", "b"}, {"x"}},
        {"characters deleted from attributes only", "a,\"n,m\",t\n\"f(1,2)\",\"\"\"q\"\"\",\"x,y\"\n", "", false, {}, {},
         "a,n,m,t\nf12,q,x,y\n", {"a", "n,m", "t"}, {"x,y"}},
        {"labels one by number form", "a,t\n5,1\n6,1.0\n7,1e0\n8, 1_0 \n", "", false, {}, {},
         "a,t\n5,1\n6,1.0\n7,1e0\n8, 1_0 \n", {"a", "t"}, {"1", "10"}},
        {"whole parts of finite numbers", "a,t\n1,2.9\n1,-0.5\n1,-7.5\n1,1e20\n1,\xd9\xa3\n1,nan\n1,-inf\n1,1e400\n1,abc\n",
         "", false, {}, {}, "a,t\n1,2.9\n1,-0.5\n1,-7.5\n1,1e20\n1,\xd9\xa3\n1,nan\n1,-inf\n1,1e400\n1,abc\n",
         {"a", "t"}, {"2", "0", "-7", "100000000000000000000", "3", "nan", "-inf", "1e400", "abc"}},
        {"ignored labels still counted", "a,t\n1,x\n2,y\n3,x\n", "", false, {}, {"x"}, "a,t\n2,y\n", {"a", "t"},
         {"x", "y"}},
        {"empty lines skipped", "a,t\n\n1,x\n\n", "", false, {}, {}, "a,t\n1,x\n", {"a", "t"}, {"x"}},
        {"missing label is None", "a,b,t\n1,2\n", "", false, {"b"}, {}, "a,t\n1,None\n", {"a", "b", "t"}, {"None"}},
        {"missing attribute", "a,b,t\n1\n", "", false, {}, {}, "IndexError: list index out of range", {}, {}},
        {"extra fields set aside", "a,t\n1,x,9,9\n", "", false, {}, {}, "a,t\n1,x\n", {"a", "t"}, {"x"}},
        {"repeated names take the last column", "x,x,t\n1,2,a\n", "", false, {}, {}, "x,x,t\n2,2,a\n",
         {"x", "x", "t"}, {"a"}},
        {"empty input", "", "", false, {}, {}, "NameError: Target '' not found! Header is: None", {}, {}},
        {"empty first row", "\n1,2\n", "", false, {}, {}, "NameError: Target '' not found! Header is: []", {}, {}},
        {"target not found", "\xef\xbb\xbf" "a,it's\n", "a", false, {}, {},
         "NameError: Target 'a' not found! Header is: ['\\ufeffa', \"it's\"]", {}, {}},
        {"ignored name not found", "a,t\n", "", false, {"z"}, {},
         "NameError: Attribute 'z' not found in header. Header is: ['a', 't']", {}, {}},
        {"ignored name is the target", "a,t\n", "", false, {"a", "t"}, {},
         "ValueError: Attribute 't' is the target. Cannot ignore.", {}, {}},
    };
    for (const auto& c : cases) check(c);
}

TEST(CleaningPreprocess, HeaderlessMode) {
    // The first row fixes the number of columns, so after "1,2" the row "3,4,5" is read as "3,4"
    // with class 4. Ignored entries must be integers but are matched as text against the column
    // numbers: of "1", "02" and " 0" only the first removes a column, and "1,2,3,4" becomes
    // "1,3,4". An empty line is an error here, whereas header mode skips it.
    const std::vector<Case> cases = {
        {"last column", "1,2,3\n4,5,6\n", "", true, {}, {}, "1,2,3\n4,5,6\n", {"0", "1", "2"}, {"3", "6"}},
        {"target by index", "1,x,2\n4,y,5\n", "1", true, {}, {"y"}, "1,2,x\n", {"0", "1", "2"}, {"x", "y"}},
        {"ignored by text", "1,2,3,4\n", "", true, {"1", "02", " 0"}, {}, "1,3,4\n", {"0", "1", "2", "3"}, {"4"}},
        {"last column still the label", "1,2,3\n", "", true, {"2"}, {}, "1,2,3\n", {"0", "1", "2"}, {"3"}},
        {"later rows by the first row", "1,2\n3,4,5\n", "", true, {}, {}, "1,2\n3,4\n", {"0", "1"}, {"2", "4"}},
        {"negative target also an attribute", "1,2,3\n", "-2", true, {}, {}, "1,2,3,2\n", {"0", "1", "2"}, {"2"}},
        {"empty line", "1,2\n\n3,4\n", "", true, {}, {}, "IndexError: list index out of range", {}, {}},
        {"no rows", "", "", true, {}, {}, "ValueError: Empty file.", {}, {}},
        {"target not an integer", "1,2\n", "b", true, {}, {},
         "NameError: No header found but attribute name given as target. Specify index instead.", {}, {}},
        {"ignored entry not an integer", "1,2\n", "", true, {"0", "a"}, {},
         "ValueError: No header found but attribute name given in ignore column list. Specify index instead.", {}, {}},
        {"ignored last column by -1", "1,2\n", "", true, {"-1"}, {},
         "ValueError: Attribute -1 is the target. Cannot ignore.", {}, {}},
    };
    for (const auto& c : cases) check(c);
}

TEST(CleaningPreprocess, OutputMayNameTheInput) {
    testing::TempDir dir;
    // Input and output are the same path, so the old content has to be read before writing
    // replaces it. The result must match that of two separate files: column b gone and the class
    // still collected.
    std::string path = dir.write("t.csv", "a,b,t\n1,2,x\n");
    auto result = preprocess(path, path, "", false, {"b"});
    EXPECT_EQ(dir.read("t.csv"), "a,t\n1,x\n");
    EXPECT_EQ(result.unique_classes, std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace quvenor::cleaning
