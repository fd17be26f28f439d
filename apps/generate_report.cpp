// generate_report: renders a saved run report, or a predictor's validation output, with any
// template of the report engine's table, so that a saved run can be shown again in any report
// form without running it again; with the template "predictor", a saved predictor context as the
// program the compiler writes of it.
#include <cerrno>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/args.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/pytext.hpp"
#include "core/standard_streams.hpp"
#include "reporting/reporting.hpp"
#include "runreport/debug_log.hpp"
#include "templating/errors.hpp"

namespace {

namespace args = quvenor::core::args;
using quvenor::reporting::Reporting;

args::Parser make_parser() {
    return args::Parser({
        .prog = "generate_report",
        .arguments =
            {
                {.flags = {"-i", "--input"}, .help = "json input"},
                {.flags = {"-t", "--template"},
                 .default_value = quvenor::core::Value("standard_report"),
                 .help = "template name e.g. standard_report, full_report, basic_report, html_report"},
                {.flags = {"-o", "--output"}, .help = "output file name"},
                {.flags = {"-v", "--verbosity"}, .action = args::Action::Count, .default_value = quvenor::core::Value(1)},
            },
    });
}

std::optional<std::string> text_option(const quvenor::core::Value& value) {
    if (value.is_none()) return std::nullopt;
    return value.as_str();
}

// One line: the failure's kind and text, then where in which template it arose, when known.
std::string describe_failure(const std::exception& e) {
    const auto info = quvenor::core::describe(e);
    std::string line = "generate_report: " + info.kind + ": " + info.message;
    if (const auto* in_template = dynamic_cast<const quvenor::templating::TemplateError*>(&e);
        in_template != nullptr && in_template->has_location())
        line += " (template " + in_template->template_name() + ", line " + std::to_string(in_template->lineno()) + ")";
    return line;
}

// Whether `id` names a template of the engine's table.
bool is_template(const std::string& id) {
    for (const auto& [key, name] : Reporting::template_files())
        if (key == id) return true;
    return false;
}

std::string template_ids() {
    std::string ids;
    for (const auto& [key, name] : Reporting::template_files()) ids += (ids.empty() ? "" : ", ") + key;
    return ids;
}

int run(const std::vector<std::string>& words) {
    quvenor::runreport::set_up_debug_log();
    const quvenor::core::Value options = make_parser().parse(words, std::cout, std::cerr);
    const Reporting reporting;
    const std::string template_id = options["template"].as_str();
    // An unknown template and an output file that cannot be written end the run in one line before
    // anything is read or printed.
    if (!is_template(template_id)) {
        std::cerr << "generate_report: unknown template " << quvenor::core::py::repr_str(template_id)
                  << " (the templates: " << template_ids() << ")" << std::endl;
        return 1;
    }
    std::optional<quvenor::core::files::AtomicWriter> output_file;
    if (const auto output = text_option(options["output"])) {
        try {
            if (std::filesystem::is_directory(*output)) quvenor::core::OSError::raise(EISDIR, *output);
            output_file.emplace(*output);
        } catch (const quvenor::core::OSError& e) {
            std::cerr << "generate_report: cannot write " << quvenor::core::py::repr_str(*output) << ": "
                      << quvenor::core::describe(e).message << std::endl;
            return 1;
        }
    }
    const auto input = text_option(options["input"]);
    std::string failure;
    const auto [kind, document] = Reporting::load_data(input, std::cin, &failure);
    // A missing file or a text that is no JSON ends the run: nothing to render is no success.
    if (!failure.empty()) {
        std::cerr << "generate_report: cannot load " << (input ? quvenor::core::py::repr_str(*input) : "standard input")
                  << ": " << failure << std::endl;
        return 1;
    }
    Reporting::set_verbosity_level(static_cast<int>(options["verbosity"].as_int()));
    const auto text = reporting.print_template(template_id, &document);
    if (output_file && text) {
        output_file->write(*text + "\n");
        output_file->commit();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return quvenor::core::standard_streams::run_main("generate_report", [&] {
        try {
            return run(std::vector<std::string>(argv + 1, argv + argc));
        } catch (const quvenor::core::ExitRequest& request) {
            return request.status;
        } catch (const std::exception& e) {
            std::cout.flush();
            std::cerr << describe_failure(e) << std::endl;
            return 1;
        }
    });
}
