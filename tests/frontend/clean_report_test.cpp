// The clean-only run's report and its state file, in a folder of the test's own.
#include "frontend/clean_report.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "frontend/args.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quvenor;

// Runs the clean-only report on a table of golden cases and compares what it returns with what it
// leaves on disk. The first test gives each case a temporary folder that already holds an older
// state file, fills the options from the case and calls get_clean_report. It then checks the state
// file's full text, the repr of the returned document, and that the four returned lines are the
// tail of that file. The second test blocks the state file's path and expects an error. The report
// is given no path, so both tests enter their folder before the call.
struct Case {
    const char* what;
    // Option texts as the user would give them, copied into Args; the parsed lists below go in
    // separately. The last case needs both: its ignorecolumns text is empty while igncol holds
    // "c", and the expected output still has an empty list.
    std::string target, ignorecolumns, ignorelabels_option, classmapping;
    // A mapping with entries appears in the document as a dict. When it is empty, the -cm text
    // takes its place as a plain string, and with "{}" as that text the class_mapping key is
    // absent.
    core::Value remapping;
    std::string classmap;
    std::vector<std::string> ignorelabels, igncol;
    std::string state;   // the file
    std::string report;  // repr of the document
};

TEST(FrontendCleanReport, GoldenStateFilesAndDocuments) {
    const core::Value yes_no = core::Value::dict({{"Yes", 0}, {"No", 1}});
    const Case cases[] = {
        {"defaults", "", "", "", "{}", yes_no, "{'Yes': 0, 'No': 1}", {}, {},
         "# State from cleaning and preprocessing\nnum_attr=4\nn_classes=2\nmapping={'Yes': 0, 'No': 1}\n"
         "target=\"\"\nignorelabels=[]\nignorecolumns=[]\n",
         "{'class_mapping': {'Yes': 0, 'No': 1}, 'target': '', 'ignore_labels': [], 'ignore_columns': [], "
         "'num_attributes': 4, 'num_classes': 2}"},
        {"target and columns", "Survived", "PassengerId,Name", "", "{}", yes_no, "{'Yes': 0, 'No': 1}", {},
         {"PassengerId", "Name"},
         "# State from cleaning and preprocessing\nnum_attr=4\nn_classes=2\nmapping={'Yes': 0, 'No': 1}\n"
         "target=\"Survived\"\nignorelabels=[]\nignorecolumns=[\"PassengerId\",\"Name\",]\n",
         "{'class_mapping': {'Yes': 0, 'No': 1}, 'target': 'Survived', 'ignore_labels': [], "
         "'ignore_columns': ['PassengerId', 'Name'], 'num_attributes': 4, 'num_classes': 2}"},
        {"no mapping", "T", "", "", "{}", core::Value::dict(), "{}", {}, {},
         "# State from cleaning and preprocessing\nnum_attr=3\nn_classes=2\nmapping={}\ntarget=\"T\"\n"
         "ignorelabels=[]\nignorecolumns=[]\n",
         "{'target': 'T', 'ignore_labels': [], 'ignore_columns': [], 'num_attributes': 3, 'num_classes': 2}"},
        {"-cm only", "", "", "", "{'a': 0}", core::Value::dict(), "{'a': 0}", {}, {},
         "# State from cleaning and preprocessing\nnum_attr=3\nn_classes=2\nmapping={'a': 0}\ntarget=\"\"\n"
         "ignorelabels=[]\nignorecolumns=[]\n",
         "{'class_mapping': \"{'a': 0}\", 'target': '', 'ignore_labels': [], 'ignore_columns': [], "
         "'num_attributes': 3, 'num_classes': 2}"},
        {"labels unescaped; the list without the option", "", "", "a,say \"hi\"", "{}", core::Value::dict(), "{}",
         {"a", "say \"hi\""}, {"c"},
         "# State from cleaning and preprocessing\nnum_attr=3\nn_classes=2\nmapping={}\ntarget=\"\"\n"
         "ignorelabels=[\"a\",\"say \"hi\"\",]\nignorecolumns=[]\n",
         "{'target': '', 'ignore_labels': ['a', 'say \"hi\"'], 'ignore_columns': [], 'num_attributes': 3, "
         "'num_classes': 2}"},
    };
    for (const Case& c : cases) {
        quvenor::testing::TempDir dir;
        quvenor::testing::InFolder in(dir.path());
        // An existing file makes the exact comparison below also prove that the old text is
        // replaced, not appended to.
        dir.write("clean.state", "an older state\n");
        frontend::options::Args args;
        args.target = c.target;
        args.ignorecolumns = c.ignorecolumns;
        args.ignorelabels = c.ignorelabels_option;
        args.classmapping = c.classmapping;
        // Follows the expected texts: the cases with the Yes/No mapping say num_attr=4, the others
        // num_attr=3.
        const std::int64_t n_attrs = c.remapping.as_dict().empty() ? 3 : 4;
        const auto result =
            frontend::get_clean_report(args, c.classmap, c.remapping, c.ignorelabels, c.igncol, 2, n_attrs);
        EXPECT_EQ(dir.read("clean.state"), c.state) << c.what;
        EXPECT_EQ(core::py::repr(result.report), c.report) << c.what;
        // Order matters here, because the joined lines must equal the end of the file, from
        // mapping= to ignorecolumns= with the final newline.
        const std::string lines = result.mapping_line + "\n" + result.target_line + "\n" +
                                  result.ignorelabels_line + "\n" + result.ignorecolumns_line + "\n";
        EXPECT_TRUE(c.state.ends_with(lines)) << c.what;
        // The value-initialised second iterator is the end iterator, so this counts the folder's
        // entries. One entry means clean.state alone.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary left";
    }
}

TEST(FrontendCleanReport, AnUnwritableFolderRaises) {
    quvenor::testing::TempDir dir;
    // A directory under the state file's name cannot be replaced by a regular file, so the write
    // fails whatever rights the user running the test has.
    std::filesystem::create_directory(dir.path() / "clean.state");
    quvenor::testing::InFolder in(dir.path());
    frontend::options::Args args;
    EXPECT_THROW(frontend::get_clean_report(args, "{}", core::Value::dict(), {}, {}, 2, 3), core::OSError);
}

}  // namespace
