// Several CSV files joined into one, keeping the header of the first file only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/errors.hpp"

namespace quvenor::cleaning {

// Where the lines of a joined file come from: runs of lines, each the lines from `first` on of the
// file of the list at `file`, from the joined file's line `at` on (lines from 1).
struct MergedLines {
    struct Run {
        std::uint64_t at = 0;
        std::size_t file = 0;
        std::uint64_t first = 0;
    };
    std::vector<Run> runs;

    // The file and its line of the joined file's line `line`; the last run's file for a line past
    // the end.
    std::pair<std::size_t, std::uint64_t> source(std::uint64_t line) const;
};

// A later file whose header names other columns than the first file's header.
class HeaderMismatch : public core::ValueError {
public:
    explicit HeaderMismatch(const std::string& message) : core::ValueError(message) {}
};

// Writes to `targetfile` (replaced whole on success) every CSV record of the files of `filelist`,
// in order, as read in text mode ("\r\n" and "\r" read as "\n") and each ended by "\n". Records
// whose text is white space only are dropped, and so is the first record of every later file
// unless `headerless` (with a "sep=," line before it). A record is a line, or the lines of a quoted field that spans them.
// A byte-order mark that opens a later file is dropped, as the table's reader drops the first's.
// Unless `headerless`, the columns are matched by name: a later file whose header names the first
// file's columns in another order has the fields of its records placed in the first file's order
// (written as csv.writer quotes them; a record of too few fields to place stays as it is, for the
// cleaner to name), and one whose header names other columns (unnamed columns that end a header
// not counted) is a HeaderMismatch that names the file and how its header differs.
// An empty later file is no failure; an empty `filelist` is an IndexError, raised once the target
// could be created. Returns where each line of the target comes from.
MergedLines concatcsv(const std::string& targetfile, const std::vector<std::string>& filelist,
                      bool headerless = false);

}  // namespace quvenor::cleaning
