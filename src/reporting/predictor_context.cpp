/*
 * Checks and prepares the values that a template pastes into a generated Python program.
 * check_predictor_context goes through the required keys first, so that its later steps can read
 * them directly, then tests values by the rule of their key and throws a ValueError at the first
 * breach. The writers produce the matching forms: comment_lines for the header, docstring_block
 * for the system meter text, mapping_literal for the class mapping. source_str prints other values
 * as Python source but passes a text on as it stands, which is why the check refuses loose texts
 * under other keys.
 */
#include "reporting/predictor_context.hpp"

#include <array>
#include <cmath>
#include <string_view>

#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "reporting/model_kinds.hpp"

namespace quvenor::reporting {

namespace {

using core::Value;

// Each of these must be present in the context. The size is written out: one larger than the list
// would add an empty name, which the check would then demand as a key.
constexpr std::array<std::string_view, 38> kTemplateKeys = {
    "header_str", "system_meter_str", "model_type", "preprocess_required", "trainfile", "mapping",
    "ignore_labels", "ignore_cols", "list_of_cols_to_normalize", "column_mappings", "target",
    "target_column", "important_idxs", "ignore_idxs", "n_attrs", "n_classes", "model_cap",
    "energy_thresholds", "leaf_labels", "start_label", "logits_dict", "yes_children_dict",
    "split_feats_dict", "split_vals_dict", "w_h", "b_h", "w_o", "b_o", "pcatrue", "pca_mean",
    "pca_components", "explained_variance", "whiten", "preprocess_in_clean", "default_label",
    "n_boosters", "n_output_logits", "add_cleanfile_flag"};

// Keys whose text values are pasted as source on purpose; each has its own check below.
constexpr std::array<std::string_view, 9> kSourceTextKeys = {
    "header_str", "system_meter_str", "model_type", "target", "mapping",
    "logits_dict", "yes_children_dict", "split_feats_dict", "split_vals_dict"};

constexpr std::array<std::string_view, 4> kTreeKeys = {"logits_dict", "yes_children_dict", "split_feats_dict",
                                                       "split_vals_dict"};

[[noreturn]] void refuse(const std::string& what) { throw core::ValueError("predictor context: " + what); }

bool is_source_text_key(std::string_view key) {
    for (std::string_view k : kSourceTextKeys)
        if (k == key) return true;
    return false;
}

// An empty dict passes; a single wrong key or value fails the whole mapping.
bool is_text_to_int_mapping(const Value& v) {
    if (!v.is_dict()) return false;
    for (const auto& [key, id] : v.as_dict())
        if (!key.is_str() || !id.is_int()) return false;
    return true;
}

// Evaluating to a text is not enough: the first character must be a quote too, so a literal with a
// prefix or in parentheses is refused. A failed evaluation counts as a no, not as an error.
bool is_one_text_literal(const std::string& s) {
    try {
        return core::py::literal_eval(s).is_str() && !s.empty() && (s.front() == '\'' || s.front() == '"');
    } catch (const core::Error&) {
        return false;
    }
}

// A reader of the one-line tree table form {<int>: array([<number>, ...]), ...}.
class TreeTableScanner {
public:
    explicit TreeTableScanner(std::string_view text) : s_(text) {}

    // Reads from left to right in one pass, so a scanner serves one call. `{0: array([1.5, -2]),
    // 1: array([])}` matches; `{}` does not, since the loop needs an entry, and neither does a
    // table with text after the closing brace. The single spaces after `:` and `,` are required.
    bool matches() {
        if (!eat("{")) return false;
        do {
            if (!integer() || !eat(": array([")) return false;
            if (!eat("])")) {
                do {
                    if (!number()) return false;
                } while (eat(", "));
                if (!eat("])")) return false;
            }
        } while (eat(", "));
        return eat("}") && pos_ == s_.size();
    }

private:
    // Moves on only after a full match, so a failed try leaves pos_ for the next alternative, and
    // pos_ never passes the end, where substr would throw.
    bool eat(std::string_view token) {
        if (s_.substr(pos_, token.size()) != token) return false;
        pos_ += token.size();
        return true;
    }
    bool digits() {
        const std::size_t start = pos_;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        return pos_ > start;
    }
    bool integer() {
        eat("-");
        return digits();
    }
    // Takes `3`, `-1.5`, `1e-05` and `-float('inf')`; refuses `.5`, `1.` and a bare `nan`, since
    // digits must come first and must follow a point.
    bool number() {
        eat("-");
        if (eat("float('inf')") || eat("float('nan')")) return true;
        if (!digits()) return false;
        if (eat(".") && !digits()) return false;
        if (eat("e")) {
            if (!eat("+")) eat("-");
            return digits();
        }
        return true;
    }

    // Not owned: the text must outlive the scanner.
    std::string_view s_;
    std::size_t pos_ = 0;
};

void check_header(const Value& v) {
    if (!v.is_str()) refuse("header_str is not a text");
    const std::string& s = v.as_str();
    if (s.empty()) return;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = s.find('\n', start);
        const std::string_view line = std::string_view(s).substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A line feed at the very end leaves an empty last line, which is refused. A carriage
        // return also ends a line in Python, so what follows it would no longer belong to the
        // comment.
        if (line.empty() || line.front() != '#' || line.find('\r') != std::string_view::npos)
            refuse("header_str has a line that is not a comment");
        if (end == std::string::npos) return;
        start = end + 1;
    }
}

void check_system_meter(const Value& v) {
    if (!v.is_str()) refuse("system_meter_str is not a text");
    const std::string& s = v.as_str();
    if (s.empty()) return;
    constexpr std::string_view open = "\"\"\"\n", close = "\n\"\"\"";
    // The length test keeps the two marks from sharing a line feed: three quotes, one line feed
    // and three quotes are 7 characters and pass both other tests, but 8 are needed.
    const bool framed = s.size() >= open.size() + close.size() && s.starts_with(open) && s.ends_with(close);
    if (!framed) refuse("system_meter_str is not a documentation block");
    const std::string_view inner = std::string_view(s).substr(open.size(), s.size() - open.size() - close.size());
    if (inner.find("\"\"\"") != std::string_view::npos) refuse("system_meter_str holds \"\"\" inside");
    // An odd run of backslashes at the end would escape the closing quotes.
    std::size_t run = 0;
    for (auto it = inner.rbegin(); it != inner.rend() && *it == '\\'; ++it) ++run;
    if (run % 2 == 1) refuse("system_meter_str ends in a backslash");
}

// Recurses through containers so that a float at any depth goes through float_source; other
// scalars are left to repr, which puts quotes round a text.
void append_source(std::string& out, const Value& v) {
    switch (v.type()) {
        case Value::Type::Float: out += core::py::float_source(v.as_float()); return;
        case Value::Type::List:
        case Value::Type::Tuple: {
            const bool tuple = v.is_tuple();
            out += tuple ? "(" : "[";
            const core::List& items = v.as_list();
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (i > 0) out += ", ";
                append_source(out, items[i]);
            }
            // Without the comma, `(1)` would be read back as the number 1 and not as a tuple.
            if (tuple && items.size() == 1) out += ",";
            out += tuple ? ")" : "]";
            return;
        }
        case Value::Type::Dict: {
            out += "{";
            bool first = true;
            for (const auto& [key, value] : v.as_dict()) {
                if (!first) out += ", ";
                first = false;
                append_source(out, key);
                out += ": ";
                append_source(out, value);
            }
            out += "}";
            return;
        }
        default: out += core::py::repr(v); return;
    }
}

}  // namespace

void check_predictor_context(const Value& data) {
    if (!data.is_dict()) refuse("not a mapping");
    const core::Dict& d = data.as_dict();
    for (std::string_view key : kTemplateKeys) {
        const Value* v = d.find(Value(key));
        if (v == nullptr) refuse("missing key " + core::py::repr_str(key));
        // A text inside a list or dict passes, because source_str writes it there with its quotes.
        if (!is_source_text_key(key) && v->is_str() && !v->as_str().empty())
            refuse(std::string(key) + " holds a text, which would become program source");
    }
    const Value& model_type = d.at("model_type");
    // The value must carry its own quotes, as in `'RF'`, because it is compared with the predictor
    // texts of the kinds.
    if (!model_type.is_str() || kind_of_predictor_text(model_type.as_str()) == nullptr)
        refuse("model_type is not " + kind_predictor_texts());
    // The compiler's input header (the names the program reads its columns by), or none; a
    // context of a program that reads by position alone has no such key.
    if (const Value* names = d.find(Value("column_names"))) {
        bool texts = names->is_list();
        if (texts)
            for (const Value& name : names->as_list()) texts = texts && name.is_str();
        if (!names->is_none() && !texts) refuse("column_names is neither None nor a list of texts");
    }
    const Value& target = d.at("target");
    if (!target.is_str() || (!target.as_str().empty() && !is_one_text_literal(target.as_str())))
        refuse("target is neither empty nor a text literal");
    const Value& mapping = d.at("mapping");
    if (mapping.is_str()) {
        // Called for its ValueError alone; the literal it returns is dropped.
        mapping_literal(mapping.as_str());
    } else if (!is_text_to_int_mapping(mapping)) {
        refuse("mapping is not a text -> integer mapping");
    }
    check_header(d.at("header_str"));
    check_system_meter(d.at("system_meter_str"));
    if (model_type.as_str() == RF.predictor_text) {
        for (std::string_view key : kTreeKeys) {
            const Value& tree = d.at(Value(key));
            if (!tree.is_str() || !TreeTableScanner(tree.as_str()).matches())
                refuse(std::string(key) + " is not a tree table");
        }
    }
}

std::string text_literal(std::string_view s) { return core::py::repr_str(s); }

std::string comment_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Line feeds go between lines and not after the last, since check_header refuses an empty
        // last line.
        if (i > 0) out += "\n";
        out += "# ";
        for (char c : lines[i]) {
            if (c == '\n') out += "\\n";
            else if (c == '\r') out += "\\r";
            else out += c;
        }
    }
    return out;
}

std::string docstring_block(std::string_view text) {
    std::string body;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Backslashes are doubled in this first pass, before the second escapes quotes; the other
        // order would double the backslashes that the escaping adds.
        if (c == '\\') {
            body += "\\\\";
        } else if ((byte < 0x20 && c != '\n' && c != '\x1b') || byte == 0x7f) {
            // Python refuses a NUL in source and reads a CR as a line end; no other control
            // character is written raw either, but for the ESC of the report's bold markup.
            const std::string escape = core::py::repr_str(std::string_view(&c, 1));
            // Drops the quotes at both ends of the repr: for a NUL, `'\x00'` adds the four
            // characters `\x00`.
            body.append(escape, 1, escape.size() - 2);
        } else {
            body += c;
        }
    }
    std::string escaped;
    for (std::size_t i = 0; i < body.size();) {
        // Near the end compare sees fewer than three characters and finds no match, so one or two
        // quotes there stay as they are.
        if (body.compare(i, 3, "\"\"\"") == 0) {
            escaped += "\\\"\\\"\\\"";
            i += 3;
        } else {
            escaped += body[i++];
        }
    }
    return "\"\"\"\n" + escaped + "\n\"\"\"";
}

std::string mapping_literal(std::string_view text) {
    Value v;
    try {
        v = core::py::literal_eval(text);
    } catch (const core::Error& e) {
        throw core::ValueError("class mapping is not a mapping literal: " + std::string(e.what()));
    }
    if (!is_text_to_int_mapping(v)) throw core::ValueError("class mapping is not a text -> integer mapping");
    // Printing the parsed value, rather than passing the text on, gives one uniform form:
    // `{"F":0,"T":1}` becomes `{'F': 0, 'T': 1}`.
    return core::py::repr(v);
}

std::string source_str(const Value& v) {
    if (v.is_str()) return v.as_str();
    std::string out;
    append_source(out, v);
    return out;
}

}  // namespace quvenor::reporting
