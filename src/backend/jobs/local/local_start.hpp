// The start-up of the backend in local mode, where it runs inside the front end's process: one
// user, the process itself, whose folder is `<tempdir>/local<pid>`, and a store that accepts every
// token. The standalone server never links this.
#pragma once

#include <ostream>
#include <string>

#include "backend/jobs/backend.hpp"
#include "backend/jobs/user_store.hpp"

namespace quvenor::jobs {

// The contact address of the local user record; nothing reads it.
inline constexpr const char* LOCAL_EMAIL = "local@localhost";

class LocalUserStore : public UserStore {
public:
    // The user folder is `tempdir`, "/", "local" and `pid`, joined as text. Creates nothing.
    explicit LocalUserStore(const std::string& tempdir, long pid = current_pid());

    const std::string& usersdir() const noexcept { return usersdir_; }
    // Any token, the empty one included: {valid: true, token, userid: "local<pid>", userdir,
    // email, key: ""}, in that order.
    core::Value authenticate_token(const std::string& token) const override;

    static long current_pid();

private:
    std::string userid_;
    std::string usersdir_;
};

// Sets the backend's job-log folder to `tempdir` and its user store to a LocalUserStore on it, and
// prints a warning on `out` when the network library finds no CUDA GPU (a build without CUDA knows
// that without loading it). `tempdir` is the private
// working folder the caller made; init creates nothing.
void init(Backend& backend, const std::string& tempdir, std::ostream& out);

}  // namespace quvenor::jobs
