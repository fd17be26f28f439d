// Parsing a command line: argparse's algorithm. Every word is first classified as an option
// ('O'), a value ('A') or the "--" marker ('-'); then options and runs of positional words are
// consumed in turn by matching nargs patterns against that classification string.
#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "core/args.hpp"
#include "core/errors.hpp"
#include "core/exit_status.hpp"
#include "core/pytext.hpp"
#include "core/utf8.hpp"

// Turns the words of a command line into a Dict by the rules of a resolved Parser. ParseRun::run()
// works in a fixed order: defaults, classification, consumption, final checks. classify() writes
// one letter per word to pattern_ and keeps the option matches in options_, so one position serves
// words_, pattern_ and options_ alike. consume_all() walks these positions and hands each matched
// argument to take_action(), which converts its words and updates ns_. An ArgumentError travels up
// to run(), which prints the usage and throws ExitRequest.
QUVENOR_EXIT_STATUSES(SUCCESS, USAGE)

namespace quvenor::core::args {

namespace {

// A usage error that names its argument ("argument -e/--effort: ...").
struct ArgumentError {
    // Points into the parser's actions_, which outlive the run.
    const Argument* action;
    std::string message;
};

bool is_suppress(const Value& v) { return v.is_str() && v.as_str() == SUPPRESS; }

// The regular expression of an argument's word count over the classification string.
std::string nargs_pattern(const Argument& action) {
    // Each pattern holds exactly one capture group, because match_argument and match_partial read
    // word counts from the group lengths. The "-*" parts let a "--" marker be taken along with the
    // words beside it. Exactly 2 gives "(-*A-*A-*)".
    std::string pattern;
    const Nargs& nargs = action.nargs;
    switch (nargs.kind()) {
        case Nargs::Kind::Single:
            pattern = "(-*A-*)";
            break;
        case Nargs::Kind::Optional:
            pattern = "(-*A?-*)";
            break;
        case Nargs::Kind::ZeroOrMore:
            pattern = "(-*[A-]*)";
            break;
        case Nargs::Kind::OneOrMore:
            pattern = "(-*A[A-]*)";
            break;
        case Nargs::Kind::Exactly: {
            std::string body;
            for (int i = 0; i < nargs.count(); ++i) body += (i ? "-*A" : "A");
            pattern = "(-*" + body + "-*)";
            break;
        }
    }
    // An option's values never include "--".
    if (!action.flags.empty()) {
        std::string stripped;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            if (pattern[i] == '-') {
                // Drops "-*" as a unit but a '-' inside a character class alone, so "(-*A[A-]*)"
                // becomes "(A[A]*)". A count of 0 ends as "()", which matches no words: that is a
                // flag.
                if (i + 1 < pattern.size() && pattern[i + 1] == '*') ++i;
                continue;
            }
            stripped += pattern[i];
        }
        pattern = stripped;
    }
    return pattern;
}

// The first code point of a UTF-8 text.
std::size_t first_code_point_size(std::string_view s) {
    std::size_t pos = 0;
    utf8::decode(s, pos);
    return pos;
}

}  // namespace

// One run of the parser over one command line.
class ParseRun {
  public:
    ParseRun(const Parser& parser, const std::vector<std::string>& words, std::ostream& out,
             std::ostream& err)
        : p_(parser), words_(words), out_(out), err_(err), seen_(parser.actions_.size(), false) {}

    Value run() {
        // Comes first, since actions such as Append and Count build on the default they find in
        // ns_.
        set_defaults();
        try {
            classify();
            consume_all();
            finish();
        } catch (const ArgumentError& e) {
            // error() throws ExitRequest, which this handler does not catch, so an error that was
            // already printed is not printed again.
            error("argument " + detail::action_name(*e.action) + ": " + e.message);
        }
        // Tested after finish(), so a missing required argument is reported before unknown words.
        if (!extras_.empty()) error("unrecognized arguments: " + detail::join(extras_, " "));
        return Value(std::move(ns_));
    }

  private:
    struct OptionMatch {
        std::size_t action;  // Parser::npos: an option word the table does not hold
        std::string option_word;
        std::optional<std::string> explicit_arg;
    };

    [[noreturn]] void error(const std::string& message) {
        err_ << p_.format_usage() << p_.spec_.prog << ": error: " << message << "\n";
        throw ExitRequest{exit_status::USAGE};
    }

    const Argument& action(std::size_t index) const { return p_.actions_[index]; }
    // The argument must be an element of the parser's actions_ itself, not a copy, or the pointer
    // difference means nothing.
    std::size_t index_of(const Argument& a) const {
        return static_cast<std::size_t>(&a - p_.actions_.data());
    }

    void store(const std::string& dest, Value value) {
        ns_.set(Value(dest), std::move(value));
        // The field now holds a given value, so finish() must not convert it as a default, even if
        // it equals the default text.
        holding_default_.erase(dest);
    }

    void set_defaults() {
        for (const Argument& a : p_.actions_) {
            // When several arguments share a dest, the first one with a default that is not
            // suppressed sets the field.
            if (a.dest == SUPPRESS || ns_.contains(Value(a.dest)) ||
                is_suppress(*a.default_value)) {
                continue;
            }
            // Set directly and not through store(), which would remove the mark made on the next
            // line.
            ns_.set(Value(a.dest), *a.default_value);
            holding_default_.insert(a.dest);
        }
    }

    // ---- classification of the words ----

    void classify() {
        for (std::size_t i = 0; i < words_.size(); ++i) {
            if (words_[i] == "--") {
                pattern_ += '-';
                // Words after the marker count as values even when they start with a dash: "-v --
                // -x" gives "O-A". A further "--" is an ordinary value too.
                pattern_.append(words_.size() - i - 1, 'A');
                break;
            }
            if (auto match = parse_optional(words_[i])) {
                options_.emplace(i, std::move(*match));
                // An option word that the table does not hold gets an 'O' as well;
                // consume_optional() later moves it to extras_.
                pattern_ += 'O';
            } else {
                pattern_ += 'A';
            }
        }
    }

    std::optional<OptionMatch> parse_optional(const std::string& word) {
        if (word.empty() || word[0] != '-') return std::nullopt;
        // Exact matches come first, so "--in" is not ambiguous in a table that has both "--in" and
        // "--input".
        if (std::size_t index = p_.find_option(word); index != Parser::npos) {
            return OptionMatch{index, word, std::nullopt};
        }
        // A lone "-" is a value unless the table lists it as an option. The return also guarantees
        // prefix_matches() a second character to look at.
        if (word.size() == 1) return std::nullopt;
        if (auto eq = word.find('='); eq != std::string::npos) {
            std::string option = word.substr(0, eq);
            if (std::size_t index = p_.find_option(option); index != Parser::npos) {
                // Split at the first '=', so "--set=a=b" gives the value "a=b".
                return OptionMatch{index, option, word.substr(eq + 1)};
            }
        }
        std::vector<OptionMatch> matches = prefix_matches(word);
        if (matches.size() > 1) {
            std::vector<std::string> options;
            for (const auto& m : matches) options.push_back(m.option_word);
            error("ambiguous option: " + word + " could match " + detail::join(options, ", "));
        }
        if (matches.size() == 1) return std::move(matches[0]);
        // "-5" is a value as long as no option of the table looks like a negative number.
        if (detail::looks_like_negative_number(word) && !p_.has_negative_number_options_) {
            return std::nullopt;
        }
        // A word such as "-a b" that matched no option is taken for a value because of its blank.
        if (word.find(' ') != std::string::npos) return std::nullopt;
        return OptionMatch{Parser::npos, word, std::nullopt};
    }

    // Option words that a word may abbreviate. A single-dash word may also be a one-letter
    // option with its value attached ("-e5").
    std::vector<OptionMatch> prefix_matches(const std::string& word) const {
        std::vector<OptionMatch> result;
        if (word[1] == '-') {
            if (!p_.spec_.allow_abbrev) return result;
            auto eq = word.find('=');
            // Without '=', eq is npos and substr() takes the whole word.
            std::string prefix = word.substr(0, eq);
            std::optional<std::string> explicit_arg;
            if (eq != std::string::npos) explicit_arg = word.substr(eq + 1);
            for (const auto& [option, index] : p_.option_words_) {
                if (option.starts_with(prefix)) result.push_back({index, option, explicit_arg});
            }
        } else {
            const std::string short_prefix = word.substr(0, 2);
            for (const auto& [option, index] : p_.option_words_) {
                if (option == short_prefix) {
                    // "-e5" gives option "-e" with the value "5". Both tests can succeed in one
                    // table: "-ef" matches "-e" with the value "f" and also abbreviates "-effort",
                    // which parse_optional() reports as ambiguous. allow_abbrev has no effect on
                    // this branch.
                    result.push_back({index, option, word.substr(2)});
                } else if (option.starts_with(word)) {
                    result.push_back({index, option, std::nullopt});
                }
            }
        }
        return result;
    }

    // ---- consuming ----

    void consume_all() {
        for (std::size_t i = 0; i < p_.actions_.size(); ++i) {
            if (p_.actions_[i].flags.empty()) positionals_.push_back(i);
        }
        std::size_t start = 0;
        // options_ is not changed while consuming, so as long as start is not past the last
        // option, lower_bound() finds an entry.
        while (!options_.empty() && start <= options_.rbegin()->first) {
            const std::size_t next_option = options_.lower_bound(start)->first;
            if (start != next_option) {
                // Positionals get the words before the next option first. For "a -v b" with one
                // positional, "a" is taken here, then "-v" is consumed, and "b" ends in extras_
                // because no positional is left.
                const std::size_t end = consume_positionals(start);
                if (end > start) {
                    start = end;
                    continue;
                }
            }
            if (!options_.contains(start)) {
                // Words in front of the option that no positional accepted are unrecognized.
                extras_.insert(extras_.end(), words_.begin() + static_cast<std::ptrdiff_t>(start),
                               words_.begin() + static_cast<std::ptrdiff_t>(next_option));
                start = next_option;
            }
            start = consume_optional(start);
        }
        // Runs even when no words are left, so that '?' and '*' positionals can still match zero
        // words and get their values.
        const std::size_t stop = consume_positionals(start);
        extras_.insert(extras_.end(), words_.begin() + static_cast<std::ptrdiff_t>(stop),
                       words_.end());
    }

    std::size_t consume_optional(std::size_t start) {
        OptionMatch match = options_.at(start);
        std::size_t index = match.action;
        std::string option_word = match.option_word;
        std::optional<std::string> explicit_arg = match.explicit_arg;
        struct Taken {
            std::size_t action;
            std::vector<std::string> values;
        };
        // Actions wait until the whole word is understood: if "-qz" fails on an unknown "-z", the
        // action of "-q" has not run.
        std::vector<Taken> taken;
        std::size_t stop = start + 1;
        while (true) {
            if (index == Parser::npos) {
                // Only the option word itself is given up; words after it stay available to
                // positionals. An unknown letter inside a combined word throws further down and
                // does not get here.
                extras_.push_back(words_[start]);
                return start + 1;
            }
            const Argument& a = action(index);
            if (explicit_arg) {
                // Asks whether the argument can take the attached text as one word: 0 for a flag,
                // 1 for an option with a value.
                const std::size_t count = match_argument(a, "A");
                if (count == 0 && option_word[1] != '-' && !explicit_arg->empty()) {
                    // Combined one-letter flags: "-qy" is "-q -y".
                    taken.push_back({index, {}});
                    // "-qn5" arrives as "-q" with "n5" attached. The next option word is "-n" with
                    // the rest "5", which the next pass takes as its value. The size is that of a
                    // whole character, so a multi-byte letter is not cut.
                    const std::size_t size = first_code_point_size(*explicit_arg);
                    option_word = option_word.substr(0, 1) + explicit_arg->substr(0, size);
                    // Left unset when nothing follows the letter, so that the last option of "-qn"
                    // can take its value from the next words.
                    std::optional<std::string> rest;
                    if (explicit_arg->size() > size) rest = explicit_arg->substr(size);
                    index = p_.find_option(option_word);
                    if (index == Parser::npos) {
                        throw ArgumentError{
                            &a, "ignored explicit argument " + py::repr_str(*explicit_arg)};
                    }
                    explicit_arg = rest;
                } else if (count == 1) {
                    // stop is still start + 1, since the value came from the option word itself.
                    taken.push_back({index, {*explicit_arg}});
                    break;
                } else {
                    throw ArgumentError{&a,
                                        "ignored explicit argument " + py::repr_str(*explicit_arg)};
                }
            } else {
                // The pattern of an option has no '-', so its values end at the next option or at
                // the marker. For "-n 1 2 -v" with '+', the rest is "AAO", the count 2 and stop is
                // start + 3.
                const std::size_t count = match_argument(a, pattern_.substr(start + 1));
                stop = start + 1 + count;
                taken.push_back({index,
                                 {words_.begin() + static_cast<std::ptrdiff_t>(start + 1),
                                  words_.begin() + static_cast<std::ptrdiff_t>(stop)}});
                break;
            }
        }
        for (auto& [taken_index, values] : taken) take_action(action(taken_index), values);
        return stop;
    }

    std::size_t consume_positionals(std::size_t start) {
        const std::vector<std::size_t> counts = match_partial(pattern_.substr(start));
        for (std::size_t i = 0; i < counts.size(); ++i) {
            // Counts line up with the front of positionals_, and each slice begins where the
            // previous one ended.
            std::vector<std::string> values(
                words_.begin() + static_cast<std::ptrdiff_t>(start),
                words_.begin() + static_cast<std::ptrdiff_t>(start + counts[i]));
            start += counts[i];
            take_action(action(positionals_[i]), values);
        }
        // A '?' or '*' that matched zero words is used up as well and does not see later words.
        positionals_.erase(positionals_.begin(),
                           positionals_.begin() + static_cast<std::ptrdiff_t>(counts.size()));
        return start;
    }

    std::size_t match_argument(const Argument& a, const std::string& classes) const {
        std::smatch m;
        const std::regex re(nargs_pattern(a));
        // match_continuous ties the match to the first letter; a plain search could skip an option
        // and pick up values behind it.
        if (!std::regex_search(classes, m, re, std::regex_constants::match_continuous)) {
            switch (a.nargs.kind()) {
                case Nargs::Kind::Single:
                    throw ArgumentError{&a, "expected one argument"};
                case Nargs::Kind::Optional:
                    throw ArgumentError{&a, "expected at most one argument"};
                case Nargs::Kind::OneOrMore:
                    throw ArgumentError{&a, "expected at least one argument"};
                case Nargs::Kind::ZeroOrMore:
                case Nargs::Kind::Exactly:
                    break;
            }
            // Reached for a fixed count. The pattern of '*' also matches zero words, so that kind
            // does not fail.
            const int n = a.nargs.count();
            throw ArgumentError{
                &a, "expected " + std::to_string(n) + (n == 1 ? " argument" : " arguments")};
        }
        // One letter stands for one word, so the length of the group is the number of words.
        return static_cast<std::size_t>(m.length(1));
    }

    // Word counts for as many of the remaining positionals as the classes can feed.
    std::vector<std::size_t> match_partial(const std::string& classes) const {
        // Tries all remaining positionals at once, then drops the last until the rest fits. With
        // "A" and two single positionals, two do not match and one gives {1}. Backtracking shares
        // the words out: '+' followed by a single value on "AAA" gives {2, 1}. An empty result
        // consumes nothing.
        for (std::size_t n = positionals_.size(); n > 0; --n) {
            std::string pattern;
            for (std::size_t i = 0; i < n; ++i) pattern += nargs_pattern(action(positionals_[i]));
            std::smatch m;
            if (std::regex_search(classes, m, std::regex(pattern),
                                  std::regex_constants::match_continuous)) {
                std::vector<std::size_t> counts;
                for (std::size_t i = 1; i <= n; ++i) {
                    counts.push_back(static_cast<std::size_t>(m.length(static_cast<int>(i))));
                }
                return counts;
            }
        }
        return {};
    }

    // ---- values and actions ----

    void take_action(const Argument& a, std::vector<std::string> words) {
        // A positional that matched zero words counts as seen too, so finish() neither reports it
        // as missing nor converts its default.
        seen_[index_of(a)] = true;
        Value values = get_values(a, std::move(words));
        switch (a.action) {
            case Action::Store:
                store(a.dest, std::move(values));
                break;
            case Action::Append: {
                const Value* present = ns_.find(Value(a.dest));
                // The first occurrence extends a default that is a list; with another default, or
                // none, it begins an empty list.
                Value items = present && present->is_list() ? *present : Value::list();
                items.append(std::move(values));
                store(a.dest, std::move(items));
                break;
            }
            case Action::StoreConst:
            case Action::StoreTrue:
            case Action::StoreFalse:
                store(a.dest, a.constant);
                break;
            case Action::Count: {
                const Value* count = ns_.find(Value(a.dest));
                // Without a number to start from, the first occurrence gives 1; a default of 2
                // gives 3.
                if (!count || count->is_none()) {
                    store(a.dest, 1);
                } else if (count->is_float()) {
                    store(a.dest, count->as_float() + 1.0);
                } else {
                    store(a.dest, count->as_int() + 1);
                }
                break;
            }
            case Action::Help:
                // Throwing here ends the run at once: later words are not acted on and required
                // arguments are not checked.
                out_ << p_.format_help();
                throw ExitRequest{exit_status::SUCCESS};
            case Action::Version:
                out_ << p_.format_version(a);
                throw ExitRequest{exit_status::SUCCESS};
        }
    }

    Value get_values(const Argument& a, std::vector<std::string> words) const {
        // Removes one marker only. For a '+' positional, "a -- b -- c" yields a, b, "--" and c.
        if (auto marker = std::find(words.begin(), words.end(), "--"); marker != words.end()) {
            words.erase(marker);
        }
        const auto kind = a.nargs.kind();
        if (words.empty() && kind == Nargs::Kind::Optional) {
            // With no word given, a positional falls back to its default and an option to its
            // constant. A text is converted and checked like a typed word, so "3" becomes 3 for an
            // Int; other values are used as they are.
            Value value = a.flags.empty() ? *a.default_value : a.constant;
            if (value.is_str()) {
                value = get_value(a, value.as_str());
                check_value(a, value);
            }
            return value;
        }
        if (words.empty() && kind == Nargs::Kind::ZeroOrMore && a.flags.empty()) {
            // A default of None becomes an empty list, so the field holds a list when no words
            // were given.
            Value value = a.default_value->is_none() ? Value(List{}) : *a.default_value;
            check_value(a, value);
            return value;
        }
        if (words.size() == 1 && (kind == Nargs::Kind::Single || kind == Nargs::Kind::Optional)) {
            Value value = get_value(a, words[0]);
            check_value(a, value);
            return value;
        }
        // The remaining kinds give a list, so exactly 1 word yields a list of one, not a bare
        // value. Flags arrive without words and their actions ignore the empty list. All words are
        // converted before the first is checked, so a conversion error comes ahead of a choice
        // error.
        List values;
        for (const auto& word : words) values.push_back(get_value(a, word));
        for (const auto& value : values) check_value(a, value);
        return Value(std::move(values));
    }

    static Value get_value(const Argument& a, const std::string& word) {
        switch (a.type) {
            case Type::None:
            case Type::Str:
                return word;
            case Type::Int: {
                std::int64_t n = 0;
                if (!py::try_parse_int(word, n)) {
                    throw ArgumentError{&a, "invalid int value: " + py::repr_str(word)};
                }
                return n;
            }
            case Type::Float: {
                double x = 0.0;
                if (!py::try_parse_float(word, x)) {
                    throw ArgumentError{&a, "invalid float value: " + py::repr_str(word)};
                }
                return x;
            }
        }
        return word;
    }

    static void check_value(const Argument& a, const Value& value) {
        // Not (value >= minimum), so that NaN is refused too.
        if (a.minimum && value.is_number() && !(value.as_float() >= a.minimum->as_float())) {
            throw ArgumentError{&a, "invalid value: " + py::repr(value) + " (must be at least " +
                                        py::repr(*a.minimum) + ")"};
        }
        // Compared after conversion, so the choices of an Int argument must be numbers and not
        // their texts.
        if (a.choices.empty() ||
            std::find(a.choices.begin(), a.choices.end(), value) != a.choices.end()) {
            return;
        }
        std::vector<std::string> choices;
        for (const auto& c : a.choices) choices.push_back(py::repr(c));
        throw ArgumentError{&a, "invalid choice: " + py::repr(value) + " (choose from " +
                                    detail::join(choices, ", ") + ")"};
    }

    // Required arguments that were not given, and text defaults converted by their type.
    void finish() {
        // Collected over the whole table so that one message names all missing arguments.
        std::vector<std::string> missing;
        for (std::size_t i = 0; i < p_.actions_.size(); ++i) {
            const Argument& a = p_.actions_[i];
            if (seen_[i]) continue;
            if (a.required) {
                missing.push_back(detail::action_name(a));
                continue;
            }
            const Value& fallback = *a.default_value;
            const Value* current = ns_.find(Value(a.dest));
            // Converts the default "5" of an Int to 5, but only if the field still holds this
            // argument's own default. Waiting until now means that a text which does not convert
            // is no error when the option was given. A suppressed default was not set at the start
            // and is skipped. The result is not held against choices or minimum.
            if (fallback.is_str() && current && holding_default_.contains(a.dest) &&
                *current == fallback) {
                store(a.dest, get_value(a, fallback.as_str()));
            }
        }
        if (!missing.empty()) {
            error("the following arguments are required: " + detail::join(missing, ", "));
        }
    }

    const Parser& p_;
    const std::vector<std::string>& words_;
    std::ostream& out_;
    std::ostream& err_;

    Dict ns_;
    std::set<std::string> holding_default_;  // fields that still hold the default set at start
    std::string pattern_;                    // one class letter per word
    // Keyed by word position; consume_all() needs the ordering for lower_bound() and rbegin().
    std::map<std::size_t, OptionMatch> options_;
    std::vector<std::size_t> positionals_;  // positionals not yet consumed
    // Runs parallel to the parser's actions_.
    std::vector<bool> seen_;
    // Words that no argument took, joined into one error at the end of run().
    std::vector<std::string> extras_;
};

Value Parser::parse(const std::vector<std::string>& words, std::ostream& out,
                    std::ostream& err) const {
    // All state of a parse lives in this temporary, so one const Parser can serve several command
    // lines.
    return ParseRun(*this, words, out, err).run();
}

}  // namespace quvenor::core::args
