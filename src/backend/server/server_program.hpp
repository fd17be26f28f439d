// The standalone backend server, `ostrelle-server`: the backend's operations as XML-RPC methods on
// POST /RPC2, over HTTPS unless -nossl, each session token checked against the user database,
// until SIGTERM. Connections are served at the same time; jobs run one at a time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "backend/server/user_database.hpp"

namespace quvenor::server {

struct ProgramEnvironment {
    const Aws& aws;
    std::optional<std::string> userdb_variable;  // RPCSERVER_USERDB
    // Ends the process at once with status 0: flushes the output and calls _exit.
    void (*end_process)();
    // RPCSERVER_USERID: the one user whose tokens a per-user backend accepts; every user of the
    // database when absent.
    std::optional<std::string> userid_variable = std::nullopt;
    // RPCSERVER_LISTEN_FD: a socket bound for the server, which listens on it in place of -port;
    // RPCSERVER_KEY_FD: a descriptor to read the TLS key from in place of privkey.pem. Both are
    // handed in by a service that starts the server in a sandbox, where the server's own programs
    // must neither reach the key nor take the port.
    std::optional<std::string> listen_fd_variable = std::nullopt;
    std::optional<std::string> key_fd_variable = std::nullopt;
};

// Runs the server on the words after the program name and returns the exit status: 0 after a
// stop, 1 after a failure during start-up (its message on standard error), 2 for an option error.
// Call it first thing in main: it blocks SIGTERM in the calling thread, and so in every thread
// started afterwards, and takes the signal on a thread of its own.
int run_server(const std::vector<std::string>& args, const ProgramEnvironment& env);

// The server program's main on this machine: RPCSERVER_USERDB and RPCSERVER_USERID from the
// environment and a cloud environment that is never set up. The program registers its commands first.
int server_main(int argc, char** argv, void (*end_process)());

}  // namespace quvenor::server
