// The stand-alone table preprocessor: a labelled CSV file reduced to its kept columns and rows,
// the label last and unchanged. Nothing in the product calls it.
#pragma once

#include <string>
#include <vector>

namespace quvenor::cleaning {

struct PreprocessResult {
    // The input's first row, or "0" ... "n-1" for a headerless input whose first row has n fields.
    std::vector<std::string> header;
    // The class text of every data row, ignored labels included, each once in order of first
    // occurrence: a label that reads as a finite number gives its whole part ("1.0" and "1e0"
    // give "1"), any other label itself.
    std::vector<std::string> unique_classes;
};

// Writes `outputcsvfile` (replaced whole on success, so it may name the input): in header mode a
// line of the kept names with the target name last, then for each row whose label is not in
// `ignorelabels` its kept fields without '"', ',', '(' and ')', each followed by ",", then the label
// as read, ended by "\n". Header mode keys rows by name (rows of no fields skipped, a missing value
// written "None", the last column of a repeated name giving its value); headerless mode takes
// `target` and `ignorecolumns` as int() texts and keeps a column unless its decimal position text
// is among `ignorecolumns`. Failures: NameError for a target or ignored name that cannot be found,
// ValueError for an ignored target or a headerless ignore entry that is no integer, ValueError
// "Empty file." for a headerless input without rows, IndexError for a row too short, and the file
// and decoding errors.
PreprocessResult preprocess(const std::string& inputcsvfile, const std::string& outputcsvfile,
                            const std::string& target = "", bool headerless = false,
                            const std::vector<std::string>& ignorecolumns = {},
                            const std::vector<std::string>& ignorelabels = {});

}  // namespace quvenor::cleaning
