/*
 * Starts the backend for a single local user by giving it a log folder and a user store that
 * answers every token with the same user's record.
 */
#include "backend/jobs/local/local_start.hpp"

#include <unistd.h>

#include <memory>

#include "backend/engine/engine.hpp"

namespace quvenor::jobs {

// The folder is built from userid_, so userid_ must stay declared before usersdir_: "/tmp/x" and
// pid 42 give "/tmp/x/local42".
LocalUserStore::LocalUserStore(const std::string& tempdir, long pid)
    : userid_("local" + std::to_string(pid)), usersdir_(tempdir + "/" + userid_) {}

long LocalUserStore::current_pid() { return static_cast<long>(::getpid()); }

core::Value LocalUserStore::authenticate_token(const std::string& token) const {
    return core::Value::dict({{"valid", true},
                              {"token", token},
                              {"userid", userid_},
                              {"userdir", usersdir_},
                              {"email", LOCAL_EMAIL},
                              {"key", ""}});
}

void init(Backend& backend, const std::string& tempdir, std::ostream& out) {
    backend.set_logdir(tempdir);
    backend.set_database(std::make_shared<LocalUserStore>(tempdir));
    // A missing GPU only prints the warning; the start-up is already complete.
    if (!engine::cuda_available()) {
        out << "WARNING: Could not detect a GPU. Neural Network generation will be slow." << std::endl;
    }
}

}  // namespace quvenor::jobs
