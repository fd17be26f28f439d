/*
 * Reads a snippet whole, joining its name to the template folder without checking it.
 */
#include "backend/model/snippets.hpp"

#include "core/files.hpp"

namespace quvenor::model {

std::string insertModule(const std::string& filename) {
    return core::files::read_file(std::string(TEMPLATEDIR) + "/" + filename);
}

}  // namespace quvenor::model
