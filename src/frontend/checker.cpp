/*
 * Tests the parsed options against each other and decides whether the run may go on.
 * tovrel_argparse_checker walks through the rules in a fixed order, mixing rules written here with
 * the checks that the option table supplies, which OwnChecks holds until their turn. A broken rule
 * is recorded through critical() and the walk continues, so one call can report several. At the
 * end the recorded status becomes an ExitRequest, or the function returns true. Besides judging
 * the options, it rewrites one deprecated model name, and later rules depend on that.
 */
#include "frontend/checker.hpp"

#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/exit_status.hpp"
#include "core/pytext.hpp"
#include "frontend/args.hpp"
#include "reporting/model_kinds.hpp"
#include "runreport/messages.hpp"
#include "runreport/session.hpp"

QUVENOR_EXIT_STATUSES(BALANCE_WITHOUT_NETWORK, EFFORT_TOO_HIGH_FOR_NETWORK,
                      FAVOURED_CLASS_UNSUPPORTED, FAVOURED_CLASS_WITH_BALANCE,
                      HEADERLESS_IGNORE_NOT_INTEGERS, HEADERLESS_TARGET_NOT_INTEGER,
                      NOSPLIT_WITH_EFFORT, NOSPLIT_WITH_SPLIT, NO_PACKAGER, RANK_WITHOUT_HEADER,
                      SUCCESS, UNUSABLE_VALUES, USECOLUMNS_WITH_IGNORECOLUMNS)

namespace quvenor::frontend::checker {

namespace {

using options::Args;
using options::Bound;
using runreport::critical;

// The text split at every comma, entries kept as written.
std::vector<std::string> comma_list(const std::string& text) {
    std::vector<std::string> entries;
    std::string::size_type start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        // At the last entry comma is npos, and substr cuts the huge count off at the end of the
        // text. So "a,,b" gives "a", "" and "b", and an empty text gives one empty entry, not
        // none.
        entries.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return entries;
        start = comma + 1;
    }
}

bool reads_as_integer(const std::string& text) {
    std::int64_t ignored = 0;
    return core::py::try_parse_int(text, ignored);
}

bool contains(const std::vector<std::string>& entries, const std::string& word) {
    for (const auto& entry : entries)
        if (entry == word) return true;
    return false;
}

std::string list_notation(const std::vector<std::string>& entries) {
    core::List items(entries.begin(), entries.end());
    return core::py::repr(core::Value(items));
}

bool is(const std::optional<std::string>& model, const char* letters) { return model && *model == letters; }

// The options' own checks, each run once: at the place among the rules that the checker gives it
// (the order of the messages and the run's status depend on it), else after the last rule.
class OwnChecks {
public:
    explicit OwnChecks(const Args& args) : args_(args), pending_(options::own_checks()) {}

    // The pending checks of the option that fills `member`, only those guarding `bound` if given.
    void run(const options::Member& member, std::optional<Bound> bound = std::nullopt) {
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->member == member && (!bound || it->bound == *bound)) {
                apply(*it);
                // erase() returns the element after the removed one, so the iterator needs no step
                // here; the removal is also what keeps rest() from running the check again.
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Every check no rule has placed, in table order.
    void rest() {
        for (const options::OwnCheck& check : pending_) apply(check);
        pending_.clear();
    }

private:
    // A check that throws a core::Error counts as refused, and the exception goes along with the
    // message.
    void apply(const options::OwnCheck& check) const {
        try {
            if (check.refused(args_)) critical(check.status, check.message);
        } catch (const core::Error&) {
            critical(check.status, check.message, std::current_exception());
        }
    }

    // A reference to the caller's options, not a copy, so a check sees changes made by rules
    // before it, such as QC turned into DT.
    const Args& args_;
    std::vector<options::OwnCheck> pending_;
};

}  // namespace

bool tovrel_argparse_checker(options::Args& a, const std::function<bool()>& canExe) {
    OwnChecks own(a);
    // Rank 0 already turns ranking on; the default of -1 leaves it off.
    const bool ranking = a.attributerank >= 0;
    own.run(&Args::output);
    if (ranking && !a.ignorecolumns.empty() && a.headerless)
        critical(core::exit_status::RANK_WITHOUT_HEADER,
                 "Error: Automatic ranking and manual exclusion of columns require a headered CSV file.");
    own.run(&Args::effort, Bound::lower);
    if (a.headerless && !a.ignorecolumns.empty())
        for (const auto& entry : comma_list(a.ignorecolumns))
            if (!reads_as_integer(entry))
                critical(core::exit_status::HEADERLESS_IGNORE_NOT_INTEGERS,
                         "Error: Headerless files require the ignorecolumns to be integers");
    if (a.headerless && !a.target.empty() && !reads_as_integer(a.target))
        critical(core::exit_status::HEADERLESS_TARGET_NOT_INTEGER,
                 "Error: Headerless files require the user to specify the target column as an integer");
    own.run(&Args::stopat);
    // Has to precede the lookup below, so that the kind and the rules that use it see DT.
    if (is(a.forcemodel, "QC")) {
        runreport::warning(
            "Warning: --forcemodel QC is deprecated in favor of --forcemodel DT. Please update your scripting.");
        a.forcemodel = "DT";
    }
    // The forced model kind, if -f names one.
    const reporting::ModelKind* forced = a.forcemodel ? reporting::kind_named(*a.forcemodel) : nullptr;
    const bool network = forced && forced->network;
    if (network && a.effort > 20)
        critical(core::exit_status::EFFORT_TOO_HIGH_FOR_NETWORK,
                 "Error: Max value for effort is 20 unless DT or RF is forced. Recommendation is 10.");
    // Without -f, network is false, so -balance by itself is refused whatever kind the run would
    // build by default.
    if (!network && a.balance)
        critical(core::exit_status::BALANCE_WITHOUT_NETWORK, "-balance is only supported for Neural Networks");
    own.run(&Args::effort, Bound::upper);
    // The string test guards as_str(), which raises a TypeError on other types; a value that is
    // not a string counts as a chosen class.
    const bool targeted = !(a.optimize.is_str() && a.optimize.as_str() == "all");
    if (targeted && a.balance)
        critical(core::exit_status::FAVOURED_CLASS_WITH_BALANCE, "Error: Cannot use -O and -balance together.");
    // A forced network passes with or without ranking; another forced kind needs ranking, so -f DT
    // alone is refused, and so is -rank without -f.
    if (targeted && !(network || (forced && ranking)))
        critical(core::exit_status::FAVOURED_CLASS_UNSUPPORTED,
                 "Optimizing for TPR of a specific class is only supported with (-f NN) or (-f DT -rank) or "
                 "(-f RF -rank)");
    if (a.language == "exe" && !canExe())
        critical(core::exit_status::NO_PACKAGER, "Error: Please install PyInstaller to generate executables.");
    own.run(&Args::forcemodel);
    own.run(&Args::magic);
    if (a.riskoverfit && a.effort > 1)
        critical(core::exit_status::NOSPLIT_WITH_EFFORT, "Error: -riskoverfit does not work for effort > 1.");
    if (!a.importantcolumns.empty() && !a.ignorecolumns.empty() && !ranking)
        critical(core::exit_status::USECOLUMNS_WITH_IGNORECOLUMNS,
                 "Error: -usecolumns does not work with -ignorecolumns except when attribute ranking.");
    if (a.effort > 1 && (a.nopriming || a.measureonly))
        runreport::warning(
            "Warning: Effort parameter is mutually exclusive with -measureonly and -nopriming. Ignoring effort.");
    own.run(&Args::forcesplit);
    own.run(&Args::classmapping);
    own.run(&Args::input);
    // -1 stands for no split given, so 0 already conflicts.
    if (a.riskoverfit && a.forcesplit != -1)
        critical(core::exit_status::NOSPLIT_WITH_SPLIT, "cannot use -nosplit together with -split");
    // An empty target must skip these tests: comma_list("") yields one empty entry, which would
    // equal it and refuse a run that names no target.
    if (!a.target.empty()) {
        const auto use = comma_list(a.importantcolumns);
        if (contains(use, a.target))
            critical(core::exit_status::UNUSABLE_VALUES, "The target " + a.target +
                                                             " cannot be in the set of columns to use as features " +
                                                             list_notation(use) + ".");
        const auto ignore = comma_list(a.ignorecolumns);
        if (contains(ignore, a.target))
            critical(
                core::exit_status::UNUSABLE_VALUES,
                "The target " + a.target + " cannot be in the set of columns to ignore " + list_notation(ignore) + ".");
    }
    // Comes before the status is read, so that a refusal by a check without a place of its own
    // still ends the run.
    own.rest();
    // A failed rule ends the run with the last one's status; the messages show at the run's end.
    const core::Value pending = runreport::get_critical_exit_code();
    if (!pending.is_none() && pending.as_int() != core::exit_status::SUCCESS)
        throw core::ExitRequest{static_cast<int>(pending.as_int())};
    return true;
}

}  // namespace quvenor::frontend::checker
