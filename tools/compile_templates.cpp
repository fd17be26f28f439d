// compile_templates: compiles every file of the template folder into the current folder, one
// file per template named by its key, as the built-in template store keeps them. Progress lines
// go to standard output.
#include <exception>
#include <iostream>
#include <memory>

#include "core/errors.hpp"
#include "reporting/reporting.hpp"
#include "reporting/template_loader.hpp"
#include "templating/loaders.hpp"

int main() {
    using quvenor::reporting::Reporting;
    try {
        Reporting::rebuild_engine(
            {.loader = std::make_shared<quvenor::templating::FileSystemLoader>(quvenor::reporting::template_dir())});
        Reporting().compile_templates();
        return 0;
    } catch (const std::exception& e) {
        const auto info = quvenor::core::describe(e);
        std::cerr << "compile_templates: " << info.kind << ": " << info.message << std::endl;
        return 1;
    }
}
