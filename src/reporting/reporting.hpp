// The report engine: the one place where a named template and a document become text. Every
// handle shares one engine state (template table, loader, environment, document, verbosity),
// built on first use; a Reporting object holds nothing of its own.
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/value.hpp"
#include "templating/environment.hpp"

namespace quvenor::reporting {

// The rendered text, or none when there was no document to render.
using Rendered = std::optional<std::string>;

class Reporting {
public:
    // A given `data` (an empty mapping included) becomes the shared document, a given
    // `verbosity` (0 included) the shared level; what is not given changes nothing. The
    // document stays its owner's: every render reads its current state.
    explicit Reporting(std::shared_ptr<core::Value> data = nullptr, std::optional<int> verbosity = std::nullopt);

    static void set_verbosity_level(int level);
    static int verbosity_level();
    // Template id -> template name, in table order.
    static const std::vector<std::pair<std::string, std::string>>& template_files();

    // Renders the template of the id from `print_data` (none or null: the shared document) with
    // the names data, verbosity_level and datetime. Without `dest` the text and a line feed are
    // printed on standard output when the level is above 0; with `dest` they are written to that
    // file. Returns the text without the line feed. The id "predictor" renders the program as
    // print_predictor does, from `print_data` as its context. An unknown id is a KeyError; a
    // template missing from the store a FileNotFoundError whose cause is the TemplateNotFound.
    Rendered print_template(const std::string& template_file_id, const core::Value* print_data = nullptr,
                            const std::optional<std::string>& dest = std::nullopt) const;

    // The console sections.
    Rendered print_header(const core::Value* data = nullptr) const;
    Rendered print_messages(const core::Value* data = nullptr) const;
    Rendered print_basic(const core::Value* data = nullptr) const;
    Rendered print_attribute_rank(const core::Value* data_meter = nullptr) const;
    Rendered print_data_meter(const core::Value* data_meter = nullptr) const;
    Rendered print_bias_meter(const core::Value* data = nullptr) const;
    Rendered print_system_meter(const core::Value* system_meter = nullptr) const;
    Rendered print_full_report(const core::Value* data = nullptr) const;
    // The written reports; an empty `dest` is "report.txt" or "report.html".
    Rendered print_standard_report(const core::Value* data = nullptr, const std::string& dest = "") const;
    Rendered print_html_report(const core::Value* data = nullptr, const std::string& dest = "") const;

    // The predictor program rendered with the names `data` and, where data's model_type is a
    // kind's, `model_kind` (its name and title); prints, logs and catches nothing.
    std::string print_predictor_template(const core::Value& data) const;
    std::string print_predictor(const core::Value& data = core::Value()) const;

    // Writes every template the loader lists into compiled_templates_path, one file per template
    // named by its key, with the progress lines on standard output. The store's loader cannot
    // list its templates: a TypeError.
    void compile_templates() const;

    // A saved run report or a predictor's validation output, read from the file `source` or
    // from `in`, parsed and classified: ("tovrel" | "predictor" | "unknown" | "error", document).
    // A missing file and a text that is no JSON give ("error", none), with their cause in
    // `*failure` when given (a text that parses to null leaves it empty).
    static std::pair<std::string, core::Value> load_data(const std::optional<std::string>& source,
                                                         std::istream& in, std::string* failure = nullptr);
    static std::pair<std::string, core::Value> determine_data_source(const core::Value& data);

    // How the engine state is built. The defaults are the product's: the store's loader (or the
    // template folder in a development build) and every filter and test.
    struct Setup {
        std::shared_ptr<const templating::Loader> loader = nullptr;
        std::vector<std::string> missing_filters = {};
        std::vector<std::string> missing_tests = {};
    };
    // Replaces the engine state behind every handle by a new one (no document, level 1). For the
    // template compile tool and for tests: a DictLoader, filters or tests left out.
    static void rebuild_engine(Setup setup);
};

}  // namespace quvenor::reporting
