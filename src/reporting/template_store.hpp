// The templates built into the programs, each under its key.
#pragma once

#include <span>
#include <string_view>

namespace quvenor::reporting {

struct StoredTemplate {
    std::string_view key;     // "tmpl_" + SHA-1 hex of the name
    std::string_view name;    // the file name below the template folder
    std::string_view source;  // the file's bytes, parsed when first loaded
};

// Every file of src/reporting/templates, generated at build time.
std::span<const StoredTemplate> builtin_templates();

}  // namespace quvenor::reporting
