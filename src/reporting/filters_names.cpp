// Codes, indexes and lists of the report documents turned into printable names and texts.
#include <exception>

#include "core/errors.hpp"
#include "reporting/filters.hpp"
#include "reporting/model_kinds.hpp"
#include "reporting/python_values.hpp"
#include "reporting/setup.hpp"
#include "reporting/template_loader.hpp"
#include "templating/access.hpp"
#include "templating/operators.hpp"
#include "templating/text.hpp"

namespace quvenor::reporting {

using templating::to_str;

// Only None and undefined are singled out; zero or an empty text counts as defined.
std::string detectUndefined(const Object& variable) {
    logger().debug("variable " + to_str(variable) + " is type <class '" + templating::type_name(variable) + "'>");
    if (variable.is_none()) return "None";
    if (variable.is_undefined()) return "undefined";
    return "defined";
}

// An undefined type gives an empty text silently, while an unknown one gives the same text and a
// warning.
std::string decodeClassifier(const Object& classifer_type) {
    if (classifer_type.is_undefined()) return "";
    for (const ModelKind* kind : MODEL_KINDS)
        if (templating::equals(classifer_type, Object::text(std::string(kind->name)))) return std::string(kind->title);
    logger().warning("Unknown classifier type '" + to_str(classifer_type) + "'");
    return "";
}

// Puts the prefix before each blurb and joins the lines with newlines: "a" and "b" with the prefix
// "- " give "- a", a newline and "- b". Undefined blurbs give an empty text.
std::string formatRecommendations(const Object& blurbs, const Object& prefix_string) {
    try {
        Object result = Object::text("");
        if (blurbs.is_undefined()) return "";
        for (const Object& blurb : templating::iterate(blurbs)) {
            // The separator depends on the text so far, not on the position: with an empty prefix,
            // leading empty blurbs add no newline.
            if (!result.str().empty()) result = templating::binary(templating::BinaryOp::Add, result, Object::text("\n"));
            result = templating::binary(templating::BinaryOp::Add, result,
                                        templating::binary(templating::BinaryOp::Add, prefix_string, blurb));
        }
        return std::string(result.str());
    } catch (const std::exception&) {
        // A failure on any blurb discards the lines already joined, and the hyphens stand for the
        // whole result.
        logger().warning("formatRecommendation error '" + to_str(blurbs) + "'");
        return "--------";
    }
}

bool isHeaderless(const Object& command) {
    if (command.is_undefined()) {
        logger().warning("data.command is not defined. Is this an tovrel report file?");
        return false;
    }
    // Only a list is searched, so a command held as a single text gives false even if the option
    // occurs in it.
    if (command.kind() != Object::Kind::List) return false;
    return templating::contains(command, Object::text("-headerless"));
}

// Texts count as names already and are returned before names is looked at. The other guards run in
// order, so that only an index within the list reaches the subscript at the end.
Object lookupName(const Object& idx_or_string, const Object& names) {
    if (idx_or_string.is_undefined()) return Object::text("----------");
    if (idx_or_string.is_text()) return idx_or_string;
    // The undefined and None tests must come before length. Without any names the index itself is
    // returned, even a negative one.
    if (names.is_undefined() || names.is_none() || templating::length(names) == 0) return idx_or_string;
    // Caught before the subscript, since under Python's rule a negative index would count from the
    // end of the list.
    if (templating::compare(templating::CompareOp::Lt, idx_or_string, Object::integer(0))) return Object::text("*******");
    const auto count = static_cast<std::int64_t>(templating::length(names));
    // With 3 names, 0 to 2 go on to the subscript and 3 ends here.
    if (templating::compare(templating::CompareOp::Ge, idx_or_string, Object::integer(count))) {
        logger().warning("lookup name not found for index " + to_str(idx_or_string));
        return Object::text("-------");
    }
    return subscript(names, idx_or_string);
}

// The shape of mapp decides where the labels come from; label_count is read only when mapp is
// undefined.
Object extractLabelsFromMap(const Object& mapp, const Object& label_count) {
    templating::ObjectList labels;
    // No mapping: the indexes 0 to label_count - 1, or an empty list without a count either.
    if (mapp.is_undefined()) {
        if (label_count.is_undefined()) {
            logger().debug("both labels and count are undefined.");
            return Object::list({});
        }
        if (!label_count.is_int_like())
            throw core::TypeError("'" + templating::type_name(label_count) + "' object cannot be interpreted as an integer");
        constexpr std::int64_t kMostLabels = 100000000;
        // Tested before the loop so that a huge count fails at once instead of filling memory; the
        // limit itself is still accepted. A negative count passes and gives an empty list.
        if (label_count.int_value() > kMostLabels) throw core::MemoryError("");
        for (std::int64_t i = 0; i < label_count.int_value(); ++i) labels.push_back(Object::integer(i));
        return Object::list(std::move(labels));
    }
    // A list of pairs: a warning, then the first element of each item.
    if (mapp.kind() == Object::Kind::List) {
        logger().warning("class mapping wrong format " + to_str(mapp));
        // The pairs ("cat", 0) and ("dog", 1) give the labels "cat" and "dog".
        for (const Object& item : templating::iterate(mapp)) labels.push_back(subscript(item, Object::integer(0)));
        return Object::list(std::move(labels));
    }
    // A mapping: its keys, in the mapping's order.
    if (mapp.is_dict()) {
        mapp.dict_each([&](const Object& key, const Object&) { labels.push_back(key); });
        return Object::list(std::move(labels));
    }
    // Any other kind of value, None included, gives None.
    return Object::none();
}

// Plain concatenation: the path is neither normalised nor checked for existence.
std::string getTemplateDir(const Object& template_file) {
    const Object path =
        templating::binary(templating::BinaryOp::Add, Object::text(template_dir() + "/"), template_file);
    return std::string(path.str());
}

// Removes every occurrence of the word, as Python's replace with an empty replacement would; the
// error texts follow Python's too.
std::string stripWord(const Object& blurb, const Object& strip_word) {
    if (blurb.is_undefined()) blurb.fail_undefined();
    if (!blurb.is_text())
        throw core::AttributeError("'" + templating::type_name(blurb) + "' object has no attribute 'replace'");
    if (!strip_word.is_text())
        throw core::TypeError("replace() argument 1 must be str, not " + templating::type_name(strip_word));
    const std::string_view text = blurb.str(), word = strip_word.str();
    // An empty word is found at every position without moving from forward, so the loop below
    // would never end.
    if (word.empty()) return std::string(text);
    std::string out;
    std::size_t from = 0;
    // Each search resumes after the last match in the original text, so joined remains are not
    // searched again: stripping "ab" from "aabb" leaves "ab".
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, from)) {
        out.append(text, from, at - from);
        from = at + word.size();
    }
    out.append(text, from);
    return out;
}

}  // namespace quvenor::reporting
