// render_template [--dir DIR] [-c ctx.json] NAME: renders one template from a folder with the
// product's escape policy and the language's own filters, and prints the text exactly.
// A failure prints "<Kind>: <message>" on standard error and exits 1; a usage error exits 2.
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/args.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "templating/loaders.hpp"

namespace {

using namespace quvenor;

// Renders one template to standard output, with variables taken from an optional JSON file. The
// command line is parsed first, then the context is read and checked, and the whole text is
// rendered before a byte is printed, so a failed rendering leaves standard output empty. Errors
// travel as exceptions up to main, which turns them into the exit status.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // errno is read straight after the failed open, before another call can change it.
    if (!in) core::OSError::raise(errno, path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int run(const std::vector<std::string>& words) {
    const core::args::Parser parser({
        .prog = "render_template",
        .description = "Render a template of a folder with a JSON context.",
        .arguments = {{.flags = {"--dir"}, .default_value = core::Value("."), .help = "folder of the templates"},
                      {.flags = {"-c"}, .help = "JSON file whose object members are the context", .dest = "context"},
                      {.flags = {"name"}, .help = "template name"}},
    });
    // The parser gets both streams for its own messages; when it ends the program it throws an
    // ExitRequest, which main handles.
    core::Value ns = parser.parse(words, std::cout, std::cerr);
    core::Value context = core::Value::dict();
    if (!ns["context"].is_none()) {
        context = core::json::parse(read_file(ns["context"].as_str()));
        // Valid JSON such as [1, 2] has no member names to use as variables, so it is refused
        // here.
        if (!context.is_dict()) throw core::TypeError("the context must be a JSON object");
    }
    templating::Environment env(std::make_shared<templating::FileSystemLoader>(ns["dir"].as_str()));
    env.set_autoescape(templating::select_autoescape({"html", "xml"}));
    templating::Vars vars;
    for (const auto& [k, v] : context.as_dict()) vars[k.as_str()] = templating::Object::ref(v);
    // Set after the loop, so it replaces a context member of the same name.
    vars["datetime"] = templating::Object::datetime_class();
    std::string text = env.get_template(ns["name"].as_str())->render(vars);
    // Written by length, with no newline added, so the output is exactly the rendered text.
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const quvenor::core::ExitRequest& e) {
        // The requested status is passed on and nothing more is printed.
        return e.status;
    } catch (const std::exception& e) {
        auto info = quvenor::core::describe(e);
        std::cerr << info.kind << ": " << info.message << "\n";
        return 1;
    }
}
