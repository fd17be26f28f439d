/*
 * Supplies the three positional file arguments that a builder's argument table starts with, and
 * reads a cleaned CSV table while turning away shapes that numpy would flatten.
 */
#include "backend/builders/builder_io.hpp"

#include "core/errors.hpp"
#include "core/log.hpp"

namespace quvenor::builders {
namespace {

const std::string PRODUCER_NOTE = " (as written by Quvenor's cleaner)";

}  // namespace

std::vector<core::args::Argument> file_arguments() {
    return {
        {.flags = {"MODELFILE"}, .type = core::args::Type::Str,
         .help = "Filename of model to save to (by default saves as Python)"},
        {.flags = {"TRAININGFILE"}, .type = core::args::Type::Str, .help = "Cleaned training data as CSV" + PRODUCER_NOTE},
        {.flags = {"VALFILE"}, .type = core::args::Type::Str, .help = "Cleaned validation data as CSV" + PRODUCER_NOTE},
    };
}

core::csv::Table load_cleaned_table(const std::string& path) {
    core::csv::Table table = core::csv::load_table(path);
    // Only a count of exactly one is refused here; a table with zero rows passes this test, so
    // callers have to handle it themselves.
    if (table.rows == 1 || table.cols == 1) {
        throw core::IndexError("too many indices for array: array is 1-dimensional, but 2 were indexed");
    }
    return table;
}

}  // namespace quvenor::builders
