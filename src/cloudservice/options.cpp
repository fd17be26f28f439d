/*
 * Turns the command line into ServiceOptions. One parser object describes the flags; parse_options
 * reads its result, checks the ranges that the parser's types do not express, and leaves a field
 * at the default of the struct where a flag is absent. The folders and the port have defaults that
 * are worked out at run time instead. Errors found here go through usage_error, which prints and
 * throws, so no half-checked options are returned.
 */
#include "cloudservice/options.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "core/service_port.hpp"
#include "cloudservice/users_file.hpp"
#include "core/args.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"

namespace quvenor::cloudservice {

namespace {

using core::args::Action;
using core::args::Type;

// Built at the first call and kept for the life of the process, since both the parsing and the
// usage line of an error need it. The help texts repeat the defaults of ServiceOptions as plain
// words, except for the memory size, so a changed default has to be changed in both places.
const core::args::Parser& parser() {
    static const core::args::Parser instance({
        .prog = "quvenor-cloud",
        .description = "Stand-in cloud service on https://localhost: accounts, usage reports, one backend "
                       "server per user and each user's remote working folder.",
        .arguments = {
            {.flags = {"-port"}, .type = Type::Int,
             .help = "Listen on port (default: $QUVENOR_CLOUD_PORT, else 8080; 0 picks a free port)"},
            {.flags = {"-statedir"}, .help = "State folder (default: $HOME/.quvenor-cloud)"},
            {.flags = {"-backend"}, .help = "Backend server program (default: ostrelle-server beside this program)"},
            {.flags = {"-idle"}, .type = Type::Int,
             .help = "Stop a user's backend that has been idle for SECONDS, its run having ended without a "
                     "terminate (default: 900)",
             .metavar = "SECONDS"},
            {.flags = {"-hold"}, .type = Type::Int,
             .help = "Let a start of a run wait up to SECONDS while another run of the account uses its "
                     "backend, and let it in as soon as that is free; then answer 529 (default: 600)",
             .metavar = "SECONDS"},
            {.flags = {"-gone"}, .type = Type::Int,
             .help = "While a run waits, stop the backend of an account's run that has done nothing, held "
                     "no connection and asked nothing for SECONDS, its client being gone (default: 60)",
             .metavar = "SECONDS"},
            {.flags = {"-tmpsize"}, .type = Type::Int,
             .help = "Give each backend's sandbox a /tmp of MIB mebibytes (default: 256)", .metavar = "MIB"},
            {.flags = {"-memory"}, .type = Type::Int,
             .help = "Bound the address space of each process in a backend's sandbox to MIB mebibytes "
                     "(default: " + std::to_string(QUVENOR_SANDBOX_MEMORY_MIB) + ")",
             .metavar = "MIB"},
            {.flags = {"-foldersize"}, .type = Type::Int,
             .help = "Bound a user's folder to MIB mebibytes: as root with loop devices, a file system of "
                     "her own of that size; elsewhere, refuse an upload past it, let a backend's sandbox "
                     "write no file larger than what is left, and stop a backend whose folder passes it "
                     "(default: 1024)",
             .metavar = "MIB"},
            {.flags = {"-processes"}, .type = Type::Int,
             .help = "Let a backend's sandbox run at most N processes and threads (default: 1024)",
             .metavar = "N"},
            {.flags = {"-reserve"}, .type = Type::Int,
             .help = "Keep MIB mebibytes of the state folder's file system free for the service and the other "
                     "users: make no user's file system that would take them; where there are none, refuse "
                     "uploads and starts that would take them, and stop a backend whose job does "
                     "(default: 512)",
             .metavar = "MIB"},
            {.flags = {"-force"}, .action = Action::Append,
             .help = "Answer the first N requests of KIND (all without xN) with STATUS; repeatable",
             .metavar = "KIND=STATUS[xN]"},
            {.flags = {"-adduser"},
             .help = "Store the account EMAIL with the password line read from standard input, print its "
                     "userid and exit",
             .metavar = "EMAIL"},
        }});
    return instance;
}

// Leaves by an exception rather than by ending the process, so destructors on the way up still
// run. As it never returns, the callers need no return or else after it.
[[noreturn]] void usage_error(std::ostream& err, const std::string& message) {
    err << parser().format_usage() << "quvenor-cloud: error: " << message << "\n";
    throw core::ExitRequest{2};
}

// An empty HOME counts as unset. The user database is asked next, and the current folder is the
// last resort, so the result is never a null pointer turned into a string.
std::string home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : ".";
}

std::string program_folder() {
    char path[4096];
    // readlink writes no terminating zero, so the string below is made from the returned size.
    ssize_t size = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (size <= 0) return ".";
    std::string exe(path, static_cast<std::size_t>(size));
    // "/opt/bin/quvenor-cloud" gives "/opt/bin". A program directly in the root gives an empty
    // text, which still works once "/ostrelle-server" is appended.
    return exe.substr(0, exe.rfind('/'));
}

}  // namespace

// The checks run in a fixed order (port, times, sizes and counts, hooks, e-mail address) and the
// first failure ends the parsing, so only one error is reported even when several options are
// wrong.
ServiceOptions parse_options(const std::vector<std::string>& words, ForceHooks& hooks, std::ostream& out,
                             std::ostream& err) {
    const core::Value ns = parser().parse(words, out, err);
    ServiceOptions options;
    // The port from the environment is asked for only without -port, so a malformed variable does
    // no harm when the flag is given. Its ValueError becomes a usage error like that of a flag.
    if (ns["port"].is_none()) {
        try {
            options.port = core::service_port();
        } catch (const core::ValueError& e) {
            usage_error(err, e.what());
        }
    } else if (ns["port"].as_int() < 0 || ns["port"].as_int() > 65535) {
        // The range is checked before the cast to int below. 0 passes, as it asks for a free port;
        // -1 and 65536 do not.
        usage_error(err, "argument -port: not a port number from 0 to 65535: " + std::to_string(ns["port"].as_int()));
    } else {
        options.port = static_cast<int>(ns["port"].as_int());
    }
    options.statedir = ns["statedir"].is_none() ? home_folder() + "/.quvenor-cloud" : ns["statedir"].as_str();
    // Each pair joins a flag's name to the field it sets. The first one spells out std::pair to
    // give the list its type, and the shorter braces are converted to it; a new option needs only
    // another pair here, a field and a flag in the parser.
    for (auto [name, seconds] : {std::pair{"idle", &options.idle}, {"hold", &options.hold}, {"gone", &options.gone}}) {
        if (ns[name].is_none()) continue;
        if (ns[name].as_int() < 1 || ns[name].as_int() > 1000000000)
            usage_error(err, std::string("argument -") + name + ": not a number of seconds from 1 to 1000000000: " +
                                 std::to_string(ns[name].as_int()));
        *seconds = ns[name].as_int();
    }
    // The same scheme for sizes and counts. The upper bound also keeps a size in range when it is
    // turned into bytes: 1000000000 MiB is about 1.05e15, well within 64 bits.
    for (auto [name, amount] : {std::pair{"tmpsize", &options.tmp_mib}, {"memory", &options.memory_mib},
                                {"foldersize", &options.folder_mib}, {"processes", &options.processes},
                                {"reserve", &options.reserve_mib}}) {
        if (ns[name].is_none()) continue;
        if (ns[name].as_int() < 1 || ns[name].as_int() > 1000000000)
            usage_error(err, std::string("argument -") + name + ": not a number from 1 to 1000000000: " +
                                 std::to_string(ns[name].as_int()));
        *amount = ns[name].as_int();
    }
    // The path is taken as given; whether such a program exists is not looked at here.
    options.backend = ns["backend"].is_none() ? program_folder() + "/ostrelle-server" : ns["backend"].as_str();
    if (!ns["force"].is_none()) {
        // Hooks go straight into the caller's object, in the order given. Those before a bad one
        // are already in it when the error is thrown.
        for (const core::Value& spec : ns["force"].as_list()) {
            try {
                hooks.add(spec.as_str());
            } catch (const core::ValueError& e) {
                usage_error(err, std::string("argument -force: ") + e.what());
            }
        }
    }
    if (!ns["adduser"].is_none()) {
        // Only the address is checked here; the password line is not read during parsing.
        options.adduser = ns["adduser"].as_str();
        if (!is_valid_email(*options.adduser))
            usage_error(err, "argument -adduser: not an e-mail address an account can have: '" + *options.adduser +
                                 "' (printable characters without blanks, commas or quotes, with an '@')");
    }
    return options;
}

}  // namespace quvenor::cloudservice
