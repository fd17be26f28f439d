// The help screen, the usage block and the version text, laid out as argparse's HelpFormatter
// (and its raw variants) lays them out.
#include <algorithm>
#include <regex>

#include "core/args.hpp"
#include "core/pytext.hpp"
#include "core/utf8.hpp"

namespace quvenor::core::args {

namespace {

// Builds the help screen, the usage block and the version text from a resolved Parser. HelpLayout
// learns the width in its constructor and derives the limit of the help column from it. help()
// then strings together the usage block, the description, one block per group and the epilog, each
// bringing its own line breaks, and finish() evens out the seams. usage() and text() send a single
// block through the same finish(). Lengths are measured with utf8::length instead of the size of
// the string.
constexpr int indent_increment = 2;
constexpr int max_help_position = 24;

int length(std::string_view s) { return static_cast<int>(utf8::length(s)); }

// A negative count gives an empty text; without max() the cast would turn it into a huge size.
std::string blanks(int n) { return std::string(static_cast<std::size_t>(std::max(n, 0)), ' '); }

// Runs of white space become one blank, as argparse does before wrapping a text.
std::string collapse_whitespace(std::string_view text) {
    // "a \n\t b" becomes "a b": one blank is written for the run and the inner loop skips the rest
    // of it. strip() then drops a blank at either end.
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (detail::is_ascii_space(text[i])) {
            out += ' ';
            while (i < text.size() && detail::is_ascii_space(text[i])) ++i;
        } else {
            out += text[i++];
        }
    }
    return py::strip(out);
}

bool is_hidden(const Argument& a) { return a.help == SUPPRESS; }

// Pieces of a usage text that wrapping keeps together: a bracketed item with its nested
// brackets, or a run of non-blank characters.
std::vector<std::string> usage_parts(std::string_view text) {
    // "[-h] [-n N] file" splits into "[-h]", "[-n N]" and "file".
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < text.size()) {
        if (detail::is_ascii_space(text[i])) {
            ++i;
            continue;
        }
        if (text[i] == '(' || text[i] == '[') {
            const char close = text[i] == '(' ? ')' : ']';
            std::size_t end = std::string_view::npos;
            for (std::size_t j = i + 1; j < text.size() && text[j] != '\n'; ++j) {
                if (text[j] != close) continue;
                // A bracketed part ends at the first run of closing brackets followed by white
                // space or the end of the text. In "[--x [A ...]] b" the first ']' starts a run of
                // two with a blank after it, so the part is "[--x [A ...]]".
                std::size_t k = j;
                while (k < text.size() && text[k] == close) ++k;
                if (k == text.size() || detail::is_ascii_space(text[k])) {
                    end = k;
                    break;
                }
            }
            if (end != std::string_view::npos) {
                parts.emplace_back(text.substr(i, end - i));
                i = end;
                continue;
            }
        }
        // Also reached when a bracket has no such closing run. The character at i is not white
        // space, so at least one is taken and the outer loop moves on.
        std::size_t j = i;
        while (j < text.size() && !detail::is_ascii_space(text[j])) ++j;
        parts.emplace_back(text.substr(i, j - i));
        i = j;
    }
    return parts;
}

}  // namespace

// One formatting pass: the width is learnt once, when the pass starts.
class HelpLayout {
  public:
    // The help column limit shrinks with the width but stays between 4 and 24: a width of 78 gives
    // min(24, 58) = 24, 30 gives 10, and 24 or less gives 4. The parser is held by reference and
    // must outlive the layout.
    explicit HelpLayout(const Parser& parser)
        : p_(parser),
          width_(detail::text_width()),
          help_limit_(std::min(max_help_position, std::max(width_ - 20, indent_increment * 2))) {}

    std::string help() const {
        // The help column: past the longest visible invocation, at most where the width allows.
        int longest = 0;
        for (const Argument& a : p_.actions_) {
            if (!is_hidden(a)) {
                longest = std::max(longest, length(invocation(a)) + indent_increment);
            }
        }
        // The added 2 is the gap between the columns. If "-h, --help" (10 characters) is the
        // longest invocation, longest is 10 + 2 = 12 and the help starts at column 14.
        const int help_position = std::min(longest + 2, help_limit_);

        // The usage block and the description, then each group that has a visible entry.
        std::vector<std::string> parts = {usage_block(), text_block(p_.spec_.description, 0)};
        for (const auto& group : p_.groups_) {
            std::string items = text_block(group.description, indent_increment);
            for (std::size_t index : group.actions) {
                const Argument& a = p_.actions_[index];
                if (!is_hidden(a)) items += entry(a, help_position);
            }
            // A group with neither a description nor a visible entry disappears together with its
            // heading; a description alone is enough to keep it.
            if (items.empty()) continue;
            std::string heading = group.title ? *group.title + ":\n" : "";
            parts.push_back("\n" + heading + items + "\n");
        }
        // The epilog last; where two blocks meet, one blank line.
        parts.push_back(text_block(p_.spec_.epilog, 0));
        return finish(detail::join(parts, ""));
    }

    std::string usage() const { return finish(usage_block()); }

    std::string text(const std::string& text) const { return finish(text_block(text, 0)); }

  private:
    // Blank lines never pile up; the text ends with one line break.
    static std::string finish(const std::string& text) {
        static const std::regex long_break("\n\n\n+");
        // Three or more line breaks in a row become two, so "a\n\n\n\nb" turns into "a\n\nb".
        std::string out = std::regex_replace(text, long_break, "\n\n");
        const auto first = out.find_first_not_of('\n');
        // A text that is empty or holds nothing but line breaks gives an empty result, without the
        // closing line break.
        if (first == std::string::npos) return "";
        const auto last = out.find_last_not_of('\n');
        return out.substr(first, last - first + 1) + "\n";
    }

    std::string text_block(const std::string& text, int indent) const {
        if (text.empty()) return "";
        std::string expanded = text;
        // Expansion is skipped when the program name is not asked for, so a plain "50% of" comes
        // through untouched. Once "%(prog)" occurs, a literal percent sign in the same text has to
        // be written "%%".
        if (text.find("%(prog)") != std::string::npos) expanded = expand_prog(text);
        // However narrow the screen, the width handed on is at least 11.
        return fill_text(expanded, std::max(width_ - indent, 11), blanks(indent)) + "\n\n";
    }

    std::string expand_prog(const std::string& text) const {
        return detail::expand(text, Dict{{"prog", p_.spec_.prog}});
    }

    std::string fill_text(const std::string& text, int width, const std::string& indent) const {
        if (p_.spec_.formatter == Formatter::Help) {
            return detail::fill(collapse_whitespace(text), width, indent);
        }
        std::string out;
        // The line ends are kept by the true argument, so nothing has to be added between the
        // lines. White space inside them is not collapsed.
        for (const auto& line : detail::splitlines(text, true)) out += indent + line;
        return out;
    }

    std::vector<std::string> split_lines(const std::string& text, int width) const {
        // Only RawText keeps the line breaks of help texts; with RawDescription they are still
        // wrapped.
        if (p_.spec_.formatter == Formatter::RawText) return detail::splitlines(text);
        return detail::wrap(collapse_whitespace(text), width);
    }

    // ---- usage ----

    std::string usage_block() const {
        static const std::string prefix = "usage: ";
        const std::string& prog = p_.spec_.prog;
        std::string usage;
        if (p_.spec_.usage) {
            // A usage from the table is expanded but not wrapped to the width. Expansion is
            // unconditional here, so a literal percent sign must be written "%%".
            usage = expand_prog(*p_.spec_.usage);
        } else if (p_.actions_.empty()) {
            usage = prog;
        } else {
            // Options come before positionals whatever their order in the table; within each of
            // the two sets the table order is kept.
            std::vector<const Argument*> optionals, positionals;
            for (const Argument& a : p_.actions_) {
                (a.flags.empty() ? positionals : optionals).push_back(&a);
            }
            std::vector<const Argument*> all = optionals;
            all.insert(all.end(), positionals.begin(), positionals.end());
            const std::string action_usage = actions_usage(all);
            usage = action_usage.empty() ? prog : prog + " " + action_usage;

            const int text_width = width_;
            if (length(prefix) + length(usage) > text_width) {
                // The flat text was too long, so both sets are rendered again on their own, which
                // lets wrap_usage break the line between them.
                usage = wrap_usage(prog, usage_parts(actions_usage(optionals)),
                                   usage_parts(actions_usage(positionals)), text_width);
            }
        }
        return prefix + usage + "\n\n";
    }

    static std::string wrap_usage(const std::string& prog, const std::vector<std::string>& opts,
                                  const std::vector<std::string>& poss, int text_width) {
        static const std::string prefix = "usage: ";
        auto get_lines = [&](const std::vector<std::string>& parts, const std::string& indent,
                             bool after_prefix) {
            std::vector<std::string> lines;
            std::vector<std::string> line;
            // Starts one below the real column because each part is counted with a blank before
            // it, which the first part does not have. With an indent of 7, parts of 4 and 5
            // characters lead from 6 to 11 to 17, the true line length.
            int line_len = (after_prefix ? length(prefix) : length(indent)) - 1;
            for (const auto& part : parts) {
                // The test for an empty line lets a part wider than the screen stand on a line of
                // its own, instead of pushing out an empty line before it.
                if (line_len + 1 + length(part) > text_width && !line.empty()) {
                    lines.push_back(indent + detail::join(line, " "));
                    line.clear();
                    line_len = length(indent) - 1;
                }
                line.push_back(part);
                line_len += length(part) + 1;
            }
            if (!line.empty()) lines.push_back(indent + detail::join(line, " "));
            // The caller puts "usage: " in front of the first line, so its indent is cut off
            // again. There is a first line, because calls with after_prefix pass at least the
            // program name.
            if (after_prefix) lines[0] = lines[0].substr(indent.size());
            return lines;
        };

        std::vector<std::string> lines;
        // A short program name is followed by the items; a long one stands on its own line.
        if (4 * (length(prefix) + length(prog)) <= 3 * text_width) {
            // Continuation lines start below the first item: 7 + 4 + 1 = 12 blanks for a program
            // called "prog". At width 78 this branch takes names of up to 51 characters, since 4 *
            // (7 + 51) = 232 is within 3 * 78 = 234.
            const std::string indent = blanks(length(prefix) + length(prog) + 1);
            std::vector<std::string> first = {prog};
            if (!opts.empty()) {
                first.insert(first.end(), opts.begin(), opts.end());
                lines = get_lines(first, indent, true);
                // Positionals begin a new line even if the last line of options has room left.
                for (auto& l : get_lines(poss, indent, false)) lines.push_back(l);
            } else if (!poss.empty()) {
                first.insert(first.end(), poss.begin(), poss.end());
                lines = get_lines(first, indent, true);
            } else {
                lines = {prog};
            }
        } else {
            const std::string indent = blanks(length(prefix));
            std::vector<std::string> parts = opts;
            parts.insert(parts.end(), poss.begin(), poss.end());
            lines = get_lines(parts, indent, false);
            // Items that fit on one line stay together; otherwise options and positionals are laid
            // out again separately, so that the positionals start on a fresh line.
            if (lines.size() > 1) {
                lines = get_lines(opts, indent, false);
                for (auto& l : get_lines(poss, indent, false)) lines.push_back(l);
            }
            lines.insert(lines.begin(), prog);
        }
        return detail::join(lines, "\n");
    }

    std::string actions_usage(const std::vector<const Argument*>& actions) const {
        std::vector<std::string> parts;
        for (const Argument* a : actions) {
            if (is_hidden(*a)) continue;
            if (a->flags.empty()) {
                parts.push_back(format_args(*a, a->dest));
                continue;
            }
            // A flag without values gives "[-v]", one with a value "[-n N]"; a required option
            // loses the outer brackets. Only the first option word is shown.
            std::string part = a->nargs.kind() == Nargs::Kind::Exactly && a->nargs.count() == 0
                                   ? a->flags[0]
                                   : a->flags[0] + " " + format_args(*a, upper(a->dest));
            parts.push_back(a->required ? part : "[" + part + "]");
        }
        std::string text = detail::join(parts, " ");
        // argparse's clean-up of group separators, which also touches metavars with brackets.
        static const std::regex open_blank("([\\[(]) "), blank_close(" ([\\])])"),
            empty_pair("[\\[(] *[\\])]"), parens("\\(([^|]*)\\)");
        // The order matters: blanks inside brackets go first, then pairs left empty, then
        // parentheses around a text without '|'. A metavar "(x)" therefore appears as "x" in the
        // usage.
        text = std::regex_replace(text, open_blank, "$1");
        text = std::regex_replace(text, blank_close, "$1");
        text = std::regex_replace(text, empty_pair, "");
        text = std::regex_replace(text, parens, "$1");
        return py::strip(text);
    }

    // ---- entries ----

    static std::string upper(std::string s) {
        // Changes ASCII letters only, so the result does not depend on the locale and the bytes of
        // other characters stay as they are.
        for (char& c : s) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return s;
    }

    static std::string metavar(const Argument& a, const std::string& fallback) {
        // An explicit metavar wins over the choices, which show as "{1,2}"; the fallback is the
        // dest, which callers pass in upper case for options.
        if (a.metavar) return *a.metavar;
        if (!a.choices.empty()) {
            std::vector<std::string> items;
            for (const auto& c : a.choices) items.push_back(py::str(c));
            return "{" + detail::join(items, ",") + "}";
        }
        return fallback;
    }

    static std::string format_args(const Argument& a, const std::string& fallback) {
        const std::string m = metavar(a, fallback);
        switch (a.nargs.kind()) {
            case Nargs::Kind::Single:
                return m;
            case Nargs::Kind::Optional:
                return "[" + m + "]";
            case Nargs::Kind::ZeroOrMore:
                return "[" + m + " ...]";
            case Nargs::Kind::OneOrMore:
                return m + " [" + m + " ...]";
            case Nargs::Kind::Exactly:
                break;
        }
        // Three values named N give "N N N"; a count of 0 gives an empty text.
        return detail::join(std::vector<std::string>(static_cast<std::size_t>(a.nargs.count()), m),
                            " ");
    }

    static std::string invocation(const Argument& a) {
        if (a.flags.empty()) return metavar(a, a.dest);
        if (a.nargs.kind() == Nargs::Kind::Exactly && a.nargs.count() == 0) {
            return detail::join(a.flags, ", ");
        }
        const std::string args = format_args(a, upper(a.dest));
        std::vector<std::string> parts;
        // The value names are repeated after each option word, as in "-n N, --num N".
        for (const auto& word : a.flags) parts.push_back(word + " " + args);
        return detail::join(parts, ", ");
    }

    std::string entry(const Argument& a, int help_position) const {
        const int indent = indent_increment;
        const int help_width = std::max(width_ - help_position, 11);
        // The room for the invocation between the indent and the gap of 2. With the help at column
        // 14 it is 14 - 2 - 2 = 10, so "-h, --help" just fits, and 2 + 10 + 2 leads back to column
        // 14.
        const int action_width = help_position - indent - 2;
        const std::string header = invocation(a);

        std::string out;
        // Stays 0 when the header already fills its line up to the help column, so the first help
        // line can follow it directly.
        int indent_first = 0;
        if (a.help.empty()) {
            out = blanks(indent) + header + "\n";
        } else if (length(header) <= action_width) {
            out = blanks(indent) + header + blanks(action_width - length(header)) + "  ";
        } else {
            out = blanks(indent) + header + "\n";
            // The header was too long and ended its line, so the first help line needs the full
            // indent like the others.
            indent_first = help_position;
        }
        if (!a.help.empty() && !py::strip(a.help).empty()) {
            const std::string help_text = expand_help(a);
            if (!help_text.empty()) {
                const auto lines = split_lines(help_text, help_width);
                for (std::size_t i = 0; i < lines.size(); ++i) {
                    out += blanks(i == 0 ? indent_first : help_position) + lines[i] + "\n";
                }
            }
        } else if (out.back() != '\n') {
            // Reached for a help text of white space only whose header is still on an open line.
            out += "\n";
        }
        return out;
    }

    // The help text with "%(default)s", "%(prog)s" and the other attributes filled in.
    std::string expand_help(const Argument& a) const {
        // Indexed by the value of Type, so the entries must follow the order of that enum. nullptr
        // stands for no type and is shown as None.
        static const char* const type_names[] = {nullptr, "str", "int", "float"};
        List option_strings(a.flags.begin(), a.flags.end());
        Value choices;
        if (!a.choices.empty()) {
            std::vector<std::string> items;
            for (const auto& c : a.choices) items.push_back(py::str(c));
            choices = detail::join(items, ", ");
        }
        const char* type_name = type_names[static_cast<int>(a.type)];
        Dict params{{"option_strings", Value(std::move(option_strings))},
                    {"dest", a.dest},
                    {"nargs", a.nargs.value()},
                    {"const", a.constant},
                    {"default", *a.default_value},
                    {"type", type_name ? Value(type_name) : Value()},
                    {"choices", choices},
                    {"required", a.required},
                    {"help", a.help},
                    {"metavar", a.metavar ? Value(*a.metavar) : Value()},
                    {"prog", p_.spec_.prog}};
        if (a.action == Action::Version) params.set("version", a.version);
        Dict kept;
        for (const auto& [key, value] : params) {
            // Suppressed values are left out, so a text that asks for one meets a missing name in
            // expand(). The automatic -h has a suppressed default, for example, so "%(default)s"
            // has no value there.
            if (!(value.is_str() && value.as_str() == SUPPRESS)) kept.set(key, value);
        }
        return detail::expand(a.help, kept);
    }

    const Parser& p_;
    int width_;
    int help_limit_;
};

// Each call makes a new layout, so a changed terminal width is picked up by the next call.
std::string Parser::format_help() const { return HelpLayout(*this).help(); }

std::string Parser::format_usage() const { return HelpLayout(*this).usage(); }

std::string Parser::format_version(const Argument& action) const {
    // The version text is treated like a description: the program name is filled in and the
    // formatter decides whether it is wrapped.
    return HelpLayout(*this).text(action.version);
}

}  // namespace quvenor::core::args
