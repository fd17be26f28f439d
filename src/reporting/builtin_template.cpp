/*
 * Turns a built-in template's stored bytes into a template: the build settings are filled in
 * first, then the name decides whether the text is kept as it stands or parsed.
 */
#include "reporting/builtin_template.hpp"

#include <algorithm>

namespace quvenor::reporting {

const std::vector<std::string>& static_pages() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // Names match whole and by case; the style sheet is listed despite its ".jinja" ending, so it
    // is not parsed.
    static const std::vector<std::string> names = {
        "quvenor_logo.svg",
        "html_report.css.jinja",
        "data_meter_explainer.html",
        "capacity_progression_explainer.html",
        "accuracy_by_class_explainer.html",
        "accuracy_explainer.html",
        "attribute_ranking_explainer.html",
        "overfit_risk_explainer.html",
        "learnability_explainer.html",
    };
    return names;
}

const std::vector<std::pair<std::string, std::string>>& template_settings() {
    static const std::vector<std::pair<std::string, std::string>> settings = {
        {"@GLOSSARY_URL@", QUVENOR_PARAMETER_DOCS_URL},
        {"@PRECISION_RECALL_URL@", QUVENOR_PRECISION_RECALL_URL},
        {"@F_SCORE_URL@", QUVENOR_F_SCORE_URL},
        {"@FONT_FILE_HOST@", QUVENOR_FONT_FILE_HOST},
        {"@FONT_CSS_HOST@", QUVENOR_FONT_CSS_HOST},
    };
    return settings;
}

std::string with_settings(std::string_view source) {
    std::string text(source);
    // One pass for each setting, in list order, so a value put in early is itself searched for the
    // placeholders after it.
    for (const auto& [placeholder, value] : template_settings()) {
        // The search resumes behind the inserted value, so a value that holds its own placeholder
        // cannot loop forever: a match at 10 replaced by 20 characters resumes at 30.
        for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
            text.replace(at, placeholder.size(), value);
    }
    return text;
}

std::shared_ptr<const templating::Template> make_builtin_template(const templating::Environment& env,
                                                                  const std::string& name, std::string_view source) {
    const std::string text = with_settings(source);
    const auto& pages = static_pages();
    if (std::find(pages.begin(), pages.end(), name) != pages.end()) return env.from_text(text, name);
    return env.from_string(text, name);
}

}  // namespace quvenor::reporting
