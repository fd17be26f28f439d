// Several CSV files joined into one, keeping the header of the first file only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// Writes to `targetfile` (replaced whole on success) every CSV record of the files of `filelist`,
// in order, as read in text mode ("\r\n" and "\r" read as "\n") and each ended by "\n". Records
// whose text is white space only are dropped, and so is the first record of every later file
// unless `headerless` (with a "sep=," line before it). A record is a line, or the lines of a quoted field that spans them.
// An empty later file is no failure; an empty `filelist` is an IndexError, raised once the target
// could be created. Returns where each line of the target comes from.
MergedLines concatcsv(const std::string& targetfile, const std::vector<std::string>& filelist,
                      bool headerless = false);

}  // namespace quvenor::cleaning
