// The predictor program's own cleaning against the project's cleaner: the same mixed input, the
// program generated with what the cleaner reported, the same cleaned values.
#include <gtest/gtest.h>

#include <string>

#include "backend/cleaning/cleaner.hpp"
#include "core/pytext.hpp"
#include "reporting/reporting.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::cleaning {
namespace {

using core::Value;

// Numbers in several spellings, texts, quoted fields with commas and quotes, infinities, blank
// fields and a blank row; the label in the middle and a column left out.
constexpr const char* kMixed =
    "num,\"col, quoted\",T,skip,txt\n"
    "1,2.5,yes,s1,abc\n"
    " 2 ,,no,s2,\"a,b\"\n"
    "-3e2,inf,yes,s3,\n"
    "\n"
    "4,-INF,maybe,s4,\"say \"\"hi\"\"\"\n"
    "0x10,1_000,no,s5,NA\n"
    "+5,7.,maybe,s6,Infinity\n"
    "1e400,.5,no,s7, \n";

// A final 'DT' predictor of the cleaned table's columns, its settings taken from the cleaner.
Value predictor_context(const CleanResult& cleaned, std::int64_t target_column, std::int64_t ignored) {
    Value data = core::py::literal_eval(
        "{'header_str': '', 'system_meter_str': '', 'add_cleanfile_flag': False, 'model_type': \"'DT'\","
        " 'trainfile': ['mixed.csv'], 'ignore_labels': [], 'ignore_cols': ['skip'], 'target': \"'T'\","
        " 'preprocess_required': True, 'preprocess_in_clean': False, 'model_cap': 4,"
        " 'energy_thresholds': [0.0, 1.0, 2.0, 3.0], 'leaf_labels': [0, 1, 2], 'default_label': 0, 'start_label': 0,"
        " 'n_boosters': '', 'logits_dict': '', 'split_feats_dict': '', 'split_vals_dict': '', 'yes_children_dict': '',"
        " 'list_of_cols_to_normalize': [], 'column_mappings': [], 'pcatrue': False, 'whiten': False,"
        " 'pca_mean': [], 'pca_components': [], 'explained_variance': [], 'w_h': [], 'b_h': [], 'w_o': [],"
        " 'b_o': [], 'n_output_logits': ''}");
    data["mapping"] = cleaned.mapping;
    data["n_classes"] = cleaned.n_classes;
    data["n_attrs"] = cleaned.n_attrs;
    data["target_column"] = target_column;
    data["ignore_idxs"] = Value::list({ignored});
    // Attribute positions in the row without its label.
    Value idxs = Value::list(), cols = Value::list();
    for (std::int64_t i = 0; i < cleaned.n_attrs; ++i) {
        const std::int64_t original = cleaned.map_processed_indices_to_originals[static_cast<std::size_t>(i)];
        idxs.append(original > target_column ? original - 1 : original);
        cols.append(cleaned.processed_header[static_cast<std::size_t>(i)]);
    }
    data["important_idxs"] = idxs;
    data["important_cols"] = cols;
    return data;
}

TEST(PredictorCleaning, ProgramCleansAMixedTableAsTheCleanerDoes) {
    quvenor::testing::TempDir dir;
    const std::string input = dir.write("mixed.csv", kMixed);
    const CleanResult cleaned = clean(input, dir.file("cleaner.csv"), "T", false, {"skip"});
    ASSERT_EQ(cleaned.n_attrs, 3);
    ASSERT_EQ(cleaned.n_instances, 7);
    const std::string program =
        dir.write("a.py", reporting::Reporting().print_predictor(predictor_context(cleaned, 2, 3)) + "\n");
    // The cleaning steps of `a.py mixed.csv -validate`, into files of the test's folder.
    const std::string out = quvenor::testing::python(
        "import importlib.util, sys\nimport numpy as np\n"
        "spec = importlib.util.spec_from_file_location('p', " + core::py::repr_str(program) + ")\n"
        "p = importlib.util.module_from_spec(spec)\nsys.modules['p'] = p\nspec.loader.exec_module(p)\n"
        "pre, ours = " + core::py::repr_str(dir.file("pre.csv")) + ", " + core::py::repr_str(dir.file("ours.csv")) + "\n"
        "getattr(p, '__preprocess')(" + core::py::repr_str(input) + ", pre, False, False, target_column=p.target_column,"
        " ignorecolumns=p.ignore_idxs, ignorelabels=p.ignorelabels, trim=True)\n"
        "list(getattr(p, '__clean')(pre, ours, False, False, trim=True))\n"
        "a = np.loadtxt(ours, delimiter=',', ndmin=2)\n"
        "b = np.loadtxt(" + core::py::repr_str(dir.file("cleaner.csv")) + ", delimiter=',', ndmin=2)\n"
        "print(a.shape == b.shape, np.array_equal(a, b))\n"
        "if not np.array_equal(a, b): print(a.tolist(), b.tolist())\n");
    EXPECT_EQ(out, "True True\n");
}

TEST(PredictorCleaning, FieldsThatAreNumbersOnlyWithoutTheBadCharactersAndNaN) {
    // Like the cleaner, the program reads a number before it removes '"', ',', '(' and ')', so
    // (3) and 1,5 are hashed; it refuses NaN, which the cleaner keeps.
    quvenor::testing::TempDir dir;
    const std::string input = dir.write("mixed.csv", "num,T,skip\n\"(3)\",yes,s\n\"1,5\",no,s\n");
    const CleanResult cleaned = clean(input, dir.file("cleaner.csv"), "T", false, {"skip"});
    const std::string program =
        dir.write("a.py", reporting::Reporting().print_predictor(predictor_context(cleaned, 1, 2)) + "\n");
    const std::string out = quvenor::testing::python(
        "import importlib.util, sys, zlib\nimport numpy as np\n"
        "spec = importlib.util.spec_from_file_location('p', " + core::py::repr_str(program) + ")\n"
        "p = importlib.util.module_from_spec(spec)\nsys.modules['p'] = p\nspec.loader.exec_module(p)\n"
        "convert = getattr(p, '__convert')\n"
        "b = np.loadtxt(" + core::py::repr_str(dir.file("cleaner.csv")) + ", delimiter=',', ndmin=2)\n"
        "print([convert('(3)'), convert('1,5')] == b[:, 0].tolist() == [zlib.crc32(b'3'), zlib.crc32(b'15')])\n"
        "try:\n    convert('nan')\nexcept SystemExit as e:\n    print(e.code)\n");
    EXPECT_EQ(out, "True\nNaN value found. Aborting.\n1\n");
}

}  // namespace
}  // namespace quvenor::cleaning
