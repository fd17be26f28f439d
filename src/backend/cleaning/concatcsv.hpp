// Several CSV files joined into one, keeping the header of the first file only.
#pragma once

#include <string>
#include <vector>

namespace quvenor::cleaning {

// Writes to `targetfile` (replaced whole on success) every CSV record of the files of `filelist`,
// in order, as read in text mode ("\r\n" and "\r" read as "\n") and each ended by "\n". Records
// whose text is white space only are dropped, and so is the first record of every later file
// unless `headerless`. A record is a line, or the lines of a quoted field that spans them.
// An empty later file is no failure; an empty `filelist` is an IndexError, raised once the target
// could be created.
void concatcsv(const std::string& targetfile, const std::vector<std::string>& filelist,
               bool headerless = false);

}  // namespace quvenor::cleaning
