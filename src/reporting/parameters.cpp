/*
 * Holds the option table behind the HTML report and the lookups that explain the words of a
 * command line. The static rows become a Dict on first use, keyed by option name, and
 * get_parameter strips a word's hyphens to search it. decode_maybe_param tells whether -rank is
 * followed by a word that starts with a digit, and describeParameter searches a separate table of
 * descriptions. A name that is not found gives a none object, not an exception.
 */
#include "reporting/parameters.hpp"

#include "core/utf8.hpp"
#include "reporting/digits.hpp"
#include "reporting/filters.hpp"
#include "reporting/model_kinds.hpp"
#include "reporting/python_values.hpp"
#include "reporting/setup.hpp"
#include "templating/operators.hpp"
#include "templating/text.hpp"

namespace quvenor::reporting {

namespace {

// An option without a long or a short form has an empty text there, which build_parameters skips.
struct Row {
    const char* longname;
    const char* shortname;
    const char* is_simple;
    const char* desc;  // nullptr: -f's, which names the model kinds
};

// Both name columns share one set of keys, so a new row must not reuse a name from either; `o` and
// `O` are two options.
constexpr Row kRows[] = {
    {"help", "h", "yes", "show this help message and exit"},
    {"output", "o", "no", "Output predictor filename."},
    {"", "headerless", "yes", "Headerless csv inputfile."},
    {"classmapping", "cm", "no",
     "Manually map class labels to contiguous numeric range. Json format. Example: {\\\"F\\\":0,\\\"T\\\":1}"},
    {"nclasses", "nc", "no", "Specify number of classes. Stop if not matched by input."},
    {"language", "l", "no", "Predictor language - py, exe"},
    {"", "target", "no", "Specify target attribute (name or number)."},
    {"", "nsamples", "no",
     "Work on n random samples (0 full dataset, default: 1000000). Balancing is not performed."},
    {"", "ignorecolumns", "no", "Comma-separated list of attributes to ignore (names or numbers)."},
    {"", "ignorelabels", "no", "Comma-separated list of rows of classes to ignore."},
    {"attributerank", "rank", "maybe",
     "Rank columns by significance, only process contributing attributes. If optional parameter n is given, "
     "force the use top n attributes."},
    {"vv", "v", "yes", "output level, repeat vv"},
    {"quiet", "", "yes", "Quiet operation."},
    {"", "biasmeter", "yes", "Measure bias (only NN)."},
    {"", "measureonly", "yes", "Only output measurements, no compilation."},
    {"", "json", "no", "Output all measurement data in JSON format to filename."},
    {"", "Wall", "yes", "Display all warnings"},
    {"", "pedantic", "yes", "Display all notes and warnings"},
    {"", "nofun", "yes", "Stop compilation if there are warnings."},
    {"forcemodel", "f", "no", nullptr},  // the kinds' names
    {"effort", "e", "no", "1=<effort<100. More careful model creation. Default: 1"},
    {"optimize", "O", "no", "Optimize"},
    {"yes", "", "yes", "No interaction. Default to yes for all questions."},
    {"", "stopat", "no", "Stop when percentage goal has been reached. Default: 100"},
    {"", "modelonly", "yes", "Output model only in ONNX file format. No predictor."},
    {"", "riskoverfit", "yes",
     "Prioritize validation accuracy over generalization. Default: Prioritize generalization over accuracy."},
    {"", "nopriming", "yes", "Do not prime the model."},
    {"", "novalidation", "yes", "Do not measure validation scores for created predictor."},
    {"", "balance", "yes", "Treat classes as if they were balanced."},
    {"", "important_columns", "yes", "specify important columns"},
    {"runlocalonly", "", "no", "Keep all data local and do not use cloud service."},
    {"", "server", "no", ""},
    {"", "port", "no", ""},
    {"", "magic", "yes", ""},
    {"", "cleanonly", "yes", ""},
};

core::Dict build_parameters() {
    core::Dict table;
    for (const Row& row : kRows) {
        // The list of kinds is put together at run time, so a constexpr row cannot hold that text
        // and leaves desc null instead.
        const core::Value entry = core::Value::dict({{"longname", row.longname},
                                                     {"shortname", row.shortname},
                                                     {"is_simple", row.is_simple},
                                                     {"desc", row.desc ? row.desc : "Force model type: " + kind_names()},
                                                     {"link", QUVENOR_PARAMETER_DOCS_URL}});
        for (const char* name : {row.longname, row.shortname})
            if (*name != '\0') table.set(name, entry);
    }
    return table;
}

}  // namespace

const core::Dict& parameters() {
    // Kept const for the rest of the program, so pointers to its entries stay valid.
    static const core::Dict table = build_parameters();
    return table;
}

Object get_parameter(const Object& parameter1) {
    // A value that is not a text is subscripted for the exceptions alone, as Python's
    // parameter1[0] would raise them: an integer is not subscriptable, an empty list has no index
    // 0. A non-empty list passes and ends below as not a parameter.
    if (!parameter1.is_text()) subscript(parameter1, Object::integer(0));
    const std::string text = templating::to_str(parameter1);
    if (parameter1.is_text() && !text.empty() && text[0] == '-') {
        // Strips however many hyphens lead, so `-help` and `--help` both look up `help`. A word of
        // hyphens alone looks up the empty name, which build_parameters never stores.
        const auto name = text.find_first_not_of('-');
        const core::Value* entry = parameters().find(name == std::string::npos ? "" : text.substr(name));
        return entry ? Object::ref(*entry) : Object::none();
    }
    logger().debug(text + " is not a parameter");
    return Object::none();
}

// False only for `-rank` followed by a text that starts with a digit: `10` gives false, while
// `-o`, an empty text or a value that is not a text gives true.
bool decode_maybe_param(const Object& parameter1, const Object& parameter2) {
    if (!templating::equals(parameter1, Object::text("-rank"))) return true;
    if (!parameter2.is_text() || parameter2.str().empty()) return true;
    std::size_t pos = 0;
    return !is_digit(core::utf8::decode(parameter2.str(), pos));
}

Object describeParameter(const Object& parameter) {
    if (parameter.is_undefined()) return Object::none();
    templating::check_hashable(parameter);
    const core::Value* found = nullptr;
    // A value with no core form cannot be a key, so it counts as not found.
    if (auto key = parameter.to_core()) found = parameterDescriptions().find(*key);
    return found ? Object::ref(*found) : Object::none();
}

}  // namespace quvenor::reporting
