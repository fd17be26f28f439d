// The files that template staging writes into a local run's templates folder. The table is
// compiled in and holds nothing in this build; a test puts a table of its own in its place.
#pragma once

#include <string>
#include <vector>

namespace quvenor::client {

// Entry i of `txtfiles` is the text of the file named by entry i of `filenames`; each name is
// a plain file name inside the templates folder.
struct TemplateFiles {
    std::vector<std::string> filenames;
    std::vector<std::string> txtfiles;
};

// The process-wide table that every staging reads.
TemplateFiles& template_files();

}  // namespace quvenor::client
