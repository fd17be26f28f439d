// The service's state folder:
//   users.csv     the accounts (see users_file.hpp)
//   userdb/<id>/users.csv  the user database of the user's backend: the user's account alone
//   pem/          the TLS key pair of the service, pem/backend/ that of the backends (ca.pem is what
//                 clients trust; see certificates.hpp)
//   users/<id>/   each user's remote working folder, also the backends' user folder
//   logs/         the backends' job logs and backend-<userid>.out, each backend's console output
//                 (where a user has a file system of her own, links to them in its logs/)
//   requests.log  the request log
//   backends.pid  the process ids of the running backends (backend_record.hpp)
//   users.csv.lock  the lock taken while the users file is changed
//   uploads/      the uploads being received, renamed into the users' folders when whole
//   spaces/       where the kernel bounds each user's folder: <id>.img, her file system, mounted at
//                 spaces/<id> (user_spaces.hpp)
#pragma once

#include <string>

namespace quvenor::cloudservice {

struct StateFolder {
    std::string root;

    std::string users_file() const { return root + "/users.csv"; }
    std::string pem() const { return root + "/pem"; }
    std::string users() const { return root + "/users"; }
    std::string uploads() const { return root + "/uploads"; }
    std::string logs() const { return root + "/logs"; }
    std::string backend_databases() const { return root + "/userdb"; }
    std::string backend_database_folder(const std::string& userid) const { return backend_databases() + "/" + userid; }
    std::string backend_database(const std::string& userid) const { return backend_database_folder(userid) + "/users.csv"; }
    std::string requests_log() const { return root + "/requests.log"; }
    std::string backends_record() const { return root + "/backends.pid"; }
    std::string user_folder(const std::string& userid) const { return users() + "/" + userid; }
    std::string spaces() const { return root + "/spaces"; }
};

// The names in logs/ of a user's job log and of her backend's console output.
inline std::string job_log_name(const std::string& userid) { return userid + ".log"; }
inline std::string backend_output_name(const std::string& userid) { return "backend-" + userid + ".out"; }

// The state folder at `root` with its folders pem/, users/, uploads/, logs/ and userdb/, each created
// with mode 0700 when missing (the parent of `root` must exist). Failures are OSErrors.
StateFolder prepare_state_folder(const std::string& root);

}  // namespace quvenor::cloudservice
