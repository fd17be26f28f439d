// The command line of quvenor-cloud.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/service_port.hpp"
#include "cloudservice/force_hooks.hpp"

namespace quvenor::cloudservice {

struct ServiceOptions {
    int port = core::DEFAULT_SERVICE_PORT;  // 0: a free port
    std::string statedir;  // default: $HOME/.quvenor-cloud
    std::string backend;   // default: ostrelle-server beside this program
    long idle = 900;       // seconds after which an idle backend is stopped
    long hold = 600;       // seconds that a start waits for its account's backend at most
    long gone = 60;        // seconds after which a backend whose run is gone is stopped for one that waits
    long tmp_mib = 256;      // the size of a sandbox's /tmp
    long memory_mib = QUVENOR_SANDBOX_MEMORY_MIB;  // the address space of each process of a sandbox
    long folder_mib = 1024;  // a user's folder in total: its uploads and its backend's writes
    long processes = 1024;   // the processes and threads that a sandbox may have
    long reserve_mib = 512;  // the free space of the state folder's file system kept from the users
    std::optional<std::string> adduser;
};

// Parses the words after the program name and adds each -force hook to `hooks`. A usage error
// (a port outside 0-65535, in -port or QUVENOR_CLOUD_PORT, a time outside 1-1000000000 s, a
// size or count outside 1-1000000000, a malformed hook, an e-mail address that no account can have)
// prints the usage and the error on `err` and throws ExitRequest{2}; -h prints the help on `out`
// and throws ExitRequest{0}.
ServiceOptions parse_options(const std::vector<std::string>& words, ForceHooks& hooks, std::ostream& out,
                             std::ostream& err);

}  // namespace quvenor::cloudservice
