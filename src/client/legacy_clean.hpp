// The facade's legacy table cleaner: a labelled CSV table checked for its shape and written back
// without header, every attribute cell as a number and the label, the last cell, as a class
// identifier. It works on local files only and needs no connection.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "client/legacy_encoders.hpp"
#include "core/value.hpp"

namespace quvenor::client {

struct LegacyCleanResult {
    std::size_t classes = 0;     // number of recorded classes
    std::size_t rowcount = 0;    // data rows, which is the lines written
    std::size_t attributes = 0;  // fields per row minus the label
    // The class keys are exactly the texts "0" up to the number of classes minus one.
    bool contiguous = false;
    // Empty when contiguous; else the classes numbered from 0 in the order of their first
    // appearance, keyed by label text (by class key with a user mapping).
    legacy::KeyedTable<std::size_t> mapping;
    // The first row as read (nullopt for an input without lines); for a headerless table
    // "0", "1", ... with "target" last, and in `ogheader` "0", "1", ... up to the last field.
    std::optional<std::vector<std::string>> header;
    std::optional<std::vector<std::string>> ogheader;
    std::vector<std::string> raw_classlist;  // the first label of each class
};

namespace legacy {

// One run of Meter::clean with its arguments. The cleaned table collects up to `iobuf` pieces
// (cells, separators, line ends), and at most about 1 MiB of text, before they are written out;
// the file appears whole once every row has been read, and a run that fails earlier leaves any
// earlier file of that name as it was.
LegacyCleanResult clean(const std::string& filename, const std::string& outfile, long rounding, bool headerless,
                        const core::Dict& mapping, long iobuf);

}  // namespace legacy
}  // namespace quvenor::client
