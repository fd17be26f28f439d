/*
 * Turns a template id and a document into text, then writes, prints or only logs that text. The
 * methods work on one EngineState, which state() builds on first use and rebuild_engine() swaps
 * for a new one, so a document or level set through one handle is seen through the others. The
 * section and report methods funnel into print_template(), which looks up the name, picks the
 * document and renders through the environment. The predictor program takes a side path: its
 * context is checked first, and its values pass through a finalizer of their own.
 */
#include "reporting/reporting.hpp"

#include <cerrno>
#include <exception>
#include <ostream>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/pytext.hpp"
#include "core/standard_streams.hpp"
#include "reporting/compiled_template_loader.hpp"
#include "reporting/filter_registry.hpp"
#include "reporting/model_kinds.hpp"
#include "reporting/predictor_context.hpp"
#include "reporting/setup.hpp"
#include "reporting/template_loader.hpp"
#include "templating/errors.hpp"

namespace quvenor::reporting {

using templating::Object;

namespace {

struct EngineState {
    // A vector of pairs rather than a map, because template_files() hands it out in this order.
    std::vector<std::pair<std::string, std::string>> template_files;
    std::unique_ptr<templating::Environment> env;
    // Null until a Reporting is constructed with a document; print_template() then has nothing to
    // fall back on.
    std::shared_ptr<core::Value> data;
    int verbosity_level = 1;
};

// Values pasted into the predictor program, by its common template or by a model kind's part of
// it, print non-finite floats as source text that loads.
templating::Finalizer predictor_finalize_policy(std::string_view template_name) {
    // Matches the common template by its exact name and the kinds' parts by their folder. Other
    // templates get an empty finalizer.
    if (template_name != "predictor.jinja" && !template_name.starts_with("predictor/")) return {};
    return [](const Object& v) {
        const std::optional<core::Value> value = v.to_core();
        // Text is pasted as it stands, since it may itself be program source; other values go
        // through source_str(). An object with no core value is handed back untouched.
        return value && !value->is_str() ? Object::text(source_str(*value)) : v;
    };
}

// The row of the predictor context's model_type, whose name picks the kind's own part of the
// program (predictor/NAME.jinja) and whose title the program prints; nullptr for none.
const ModelKind* kind_of_context(const core::Value& data) {
    const core::Value* model_type = data.is_dict() ? data.as_dict().find(core::Value("model_type")) : nullptr;
    return model_type && model_type->is_str() ? kind_of_predictor_text(model_type->as_str()) : nullptr;
}

// Builds a complete state without touching the shared slot, so it can run while state() is still
// being set up or while an older state is in place.
std::unique_ptr<EngineState> build_state(Reporting::Setup setup) {
    announce_template_dir();
    auto state = std::make_unique<EngineState>();
    state->template_files = {
        {"header", "header.txt.jinja"},
        {"messages", "messages.txt.jinja"},
        {"basic_report", "basic_report.txt.jinja"},
        {"attribute_rank", "attribute_rank.txt.jinja"},
        {"data_meter", "data_meter.txt.jinja"},
        {"bias_meter", "bias_meter.txt.jinja"},
        {"system_meter", "system_meter.txt.jinja"},
        {"full_report", "full_report.txt.jinja"},
        {"standard_report", "standard_report.txt.jinja"},
        {"html_report", "html_report.html.jinja"},
        {"test", "test.txt.jinja"},
        {"wip", "wip.txt.jinja"},
        {"predictor", "predictor.jinja"},
    };
    state->env = std::make_unique<templating::Environment>(setup.loader ? setup.loader : make_template_loader());
    state->env->set_autoescape(templating::select_autoescape({"html", "xml"}));
    state->env->set_finalize(predictor_finalize_policy);
    // Assigned by name, so an entry of ours replaces a filter the environment already has under
    // that name.
    for (const FilterEntry& filter : filters()) state->env->filters()[filter.name] = as_template_filter(filter);
    // Left-out names are erased after the registration above; done earlier, the loop would put the
    // filters back.
    for (const std::string& name : setup.missing_filters) state->env->filters().erase(name);
    for (const std::string& name : setup.missing_tests) state->env->tests().erase(name);
    return state;
}

// Returns the slot itself, not the state, so that state() can fill it and rebuild_engine() can
// replace what it holds.
std::unique_ptr<EngineState>& state_slot() {
    static std::unique_ptr<EngineState> state;
    return state;
}

// The reference lasts until rebuild_engine() replaces the state. The same holds for what is
// reached through it, such as the table from template_files() or a name from template_name().
EngineState& state() {
    auto& slot = state_slot();
    if (!slot) slot = build_state({});
    return *slot;
}

const std::string& template_name(const std::string& id) {
    for (const auto& [key, name] : state().template_files)
        if (key == id) return name;
    throw core::KeyError(core::py::repr_str(id));
}

// To the process's standard output, also where std::cout has been pointed elsewhere.
void print_line(const std::string& text) {
    std::ostream& out = core::standard_streams::process_output();
    // Written by length, so a zero byte inside the text does not end the output.
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.put('\n');
    out.flush();
}

}  // namespace

Reporting::Reporting(std::shared_ptr<core::Value> data, std::optional<int> verbosity) {
    // Fetched even when neither argument is given, so constructing the first handle already builds
    // the engine.
    EngineState& s = state();
    if (data) s.data = std::move(data);
    if (verbosity) s.verbosity_level = *verbosity;
}

void Reporting::set_verbosity_level(int level) { state().verbosity_level = level; }

int Reporting::verbosity_level() { return state().verbosity_level; }

const std::vector<std::pair<std::string, std::string>>& Reporting::template_files() { return state().template_files; }

Rendered Reporting::print_template(const std::string& template_file_id, const core::Value* print_data,
                                   const std::optional<std::string>& dest) const {
    EngineState& s = state();
    // Looked up outside the try block, so the KeyError for an unknown id reaches the caller as it
    // is.
    const std::string& name = template_name(template_file_id);
    logger().debug("printing " + name);
    try {
        // The document given, else the engine's own run report, which must be a mapping.
        const core::Value* document = print_data;
        std::shared_ptr<const void> keep;  // the shared document, whose owner may drop it
        if (document == nullptr || document->is_none()) {
            // Only the shared document is tested for being a mapping; a document passed in goes on
            // to the template whatever its type.
            if (!s.data || !s.data->is_dict()) {
                logger().error("Data not set, cannot render template");
                return std::nullopt;
            }
            document = s.data.get();
            // Shares ownership until rendering ends, even if the state's own pointer is replaced
            // meanwhile. For a document passed in, `keep` stays null and the caller must keep the
            // document alive.
            keep = s.data;
        }
        logger().debug("printing template " + name);
        // The template by name, loaded on first use, rendered with datetime, data and verbosity;
        // the predictor program from its checked context, as the compiler renders it.
        const std::string text =
            name == "predictor.jinja"
                ? print_predictor(*document)
                : s.env->get_template(name)->render(templating::Vars{{"datetime", Object::datetime_class()},
                                                                     {"data", Object::ref(*document, keep)},
                                                                     {"verbosity_level", Object::integer(s.verbosity_level)}});
        // The text written to its file, printed when the verbosity allows, or only logged.
        if (dest) {
            // The verbosity is not consulted here: at level 0 a report with a `dest` is still
            // written.
            core::files::write_file_atomic(*dest, text + "\n");
        } else if (s.verbosity_level > 0) {
            print_line(text);
        } else {
            logger().debug("verbose level prevents output " + template_file_id);
        }
        return text;
    } catch (const templating::TemplateNotFound& missing) {
        // A template missing from the store, here or in an include or import: file not found.
        logger().log(core::log::ERROR, "Template FILE " + name + " NOT FOUND", missing);
        // Must be thrown inside this handler, because throw_with_nested() stores the exception
        // being handled as the cause. Other exceptions pass through print_template() unchanged.
        std::throw_with_nested(core::FileNotFoundError(ENOENT, missing.what()));
    }
}

Rendered Reporting::print_header(const core::Value* data) const { return print_template("header", data); }
Rendered Reporting::print_messages(const core::Value* data) const { return print_template("messages", data); }
Rendered Reporting::print_basic(const core::Value* data) const { return print_template("basic_report", data); }
Rendered Reporting::print_attribute_rank(const core::Value* data_meter) const {
    return print_template("attribute_rank", data_meter);
}
Rendered Reporting::print_data_meter(const core::Value* data_meter) const {
    return print_template("data_meter", data_meter);
}
Rendered Reporting::print_bias_meter(const core::Value* data) const { return print_template("bias_meter", data); }
Rendered Reporting::print_system_meter(const core::Value* system_meter) const {
    return print_template("system_meter", system_meter);
}
Rendered Reporting::print_full_report(const core::Value* data) const { return print_template("full_report", data); }

Rendered Reporting::print_standard_report(const core::Value* data, const std::string& dest) const {
    // The optional passed on is set in both cases, so this report goes to a file and not to
    // standard output.
    return print_template("standard_report", data, dest.empty() ? "report.txt" : dest);
}

Rendered Reporting::print_html_report(const core::Value* data, const std::string& dest) const {
    return print_template("html_report", data, dest.empty() ? "report.html" : dest);
}

std::string Reporting::print_predictor_template(const core::Value& data) const {
    // Refers to the caller's document without owning it, which suffices because rendering ends
    // before this method returns.
    templating::Vars vars{{"data", Object::ref(data)}};
    // Without a matching kind the name model_kind is left out of the variables altogether, rather
    // than set to none.
    if (const ModelKind* kind = kind_of_context(data)) {
        core::Value model_kind = core::Value::dict();
        // The row's name and title are copied into strings of a new mapping, which the template
        // variable then owns.
        model_kind["name"] = core::Value(std::string(kind->name));
        model_kind["title"] = core::Value(std::string(kind->title));
        vars.emplace("model_kind", Object::own(std::move(model_kind)));
    }
    return state().env->get_template("predictor.jinja")->render(vars);
}

// The check comes first so that a context it rejects by throwing never reaches the template.
// print_predictor_template() called directly skips it.
std::string Reporting::print_predictor(const core::Value& data) const {
    check_predictor_context(data);
    return print_predictor_template(data);
}

void Reporting::compile_templates() const {
    logger().info("compiling templates");
    // Each progress line goes through print_line(), so it reaches the process's own standard
    // output and is flushed at once.
    state().env->compile_templates(compiled_templates_path, CompiledTemplateLoader::get_template_key,
                                   [](const std::string& line) { print_line(line); });
}

// The new state is built in full before the old one is released, so a build that throws leaves the
// old engine in place. Called before any other use, it also spares building the default engine.
void Reporting::rebuild_engine(Setup setup) { state_slot() = build_state(std::move(setup)); }

}  // namespace quvenor::reporting
