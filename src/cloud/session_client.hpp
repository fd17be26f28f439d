// The operations that every session client offers the meter facade: the cloud client in cloud
// mode, the local session client in local mode.
#pragma once

#include <optional>
#include <string>

namespace quvenor::cloud {

class SessionClient {
public:
    virtual ~SessionClient() = default;

    // Logs in; true when the client holds a session token the service accepted.
    virtual bool login(const std::optional<std::string>& user_email, const std::optional<std::string>& user_pswd,
                       bool disable_demo) = 0;
    virtual std::string getToken() const = 0;
    // Sends a file to the session's working folder unless the same content is there already.
    virtual bool upload(const std::string& fname, const std::string& dirname) = 0;
    virtual void download(const std::string& remotefname, const std::string& localfname) = 0;
    virtual bool exists(const std::string& fname, const std::string& dirname) = 0;
    // The File CRC-32 text of a file of the working folder, "00000000" when it is not there.
    virtual std::string remote_crc32(const std::string& remotefname) = 0;
    virtual void prepareTemplates() = 0;
    virtual void finishTemplates() = 0;
    // The backend's port, -1 when it cannot be had.
    virtual int getRPCport() = 0;
    virtual int getPort() const = 0;
    virtual std::string getActualServer() const = 0;
    virtual bool wipe() = 0;
    virtual bool terminate() = 0;
    virtual bool change_passwd() = 0;
};

}  // namespace quvenor::cloud
