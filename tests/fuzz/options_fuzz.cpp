// The option parser: words taken from the input (one per line) against a table with every kind
// of argument the programs use; it either gives a namespace or ends with a usage error or the
// help, never anything else.
#include <sstream>
#include <string>
#include <vector>

#include "core/args.hpp"
#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "fuzz_check.hpp"

namespace {

const quvenor::core::args::Parser& parser() {
    using namespace quvenor::core::args;
    // Built at the first call and kept for the whole process, so each input costs only a parse and
    // starts from the same table.
    static const Parser p(Spec{
        .prog = "fuzzed",
        .description = "Every kind of argument.",
        .groups = {{.key = "more", .title = "More options"}},
        .arguments = {{.flags = {"inputfiles"}, .nargs = '*', .help = "input files"},
                      {.flags = {"-target"}, .help = "target column"},
                      {.flags = {"-e", "--effort"}, .default_value = quvenor::core::Value(1), .type = Type::Int},
                      {.flags = {"-split"}, .type = Type::Float, .group = "more"},
                      {.flags = {"-f"}, .choices = {quvenor::core::Value("DT"), quvenor::core::Value("RF")}},
                      {.flags = {"-v"}, .action = Action::Count},
                      {.flags = {"-json"}, .nargs = '?', .constant = quvenor::core::Value("run.json")},
                      {.flags = {"-ignore"}, .action = Action::Append},
                      {.flags = {"-pair"}, .nargs = 2, .type = Type::Int},
                      {.flags = {"-quiet"}, .action = Action::StoreTrue},
                      {.flags = {"--hidden"}, .help = SUPPRESS}}});
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words;
    std::string word;
    for (char c : quvenor::fuzz::text_of(data, size)) {
        if (c == '\n') {
            // An empty line gives an empty word: "-e\n3\n\n-v" becomes "-e", "3", "" and "-v".
            words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    // Takes a last line without a newline; a final newline adds no extra word.
    if (!word.empty()) words.push_back(word);
    // Collect the help and usage texts in memory, which keeps them off the fuzzer's own streams;
    // their content is not checked.
    std::ostringstream out, err;
    try {
        const quvenor::core::Value ns = parser().parse(words, out, err);
        // The text is dropped; the call is there to walk the values of the namespace.
        quvenor::core::py::repr(ns);
    } catch (const quvenor::core::ExitRequest& request) {
        // Help ends with 0 and a usage error with 2. An exception of another type is not caught
        // here and ends the process too.
        if (request.status != 0 && request.status != 2) std::abort();
    }
    return 0;
}
