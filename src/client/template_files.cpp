/*
 * Hands out one shared, changeable table, created empty on first use.
 */
#include "client/template_files.hpp"

namespace quvenor::client {

TemplateFiles& template_files() {
    static TemplateFiles table;
    return table;
}

}  // namespace quvenor::client
