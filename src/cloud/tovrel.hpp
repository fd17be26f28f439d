// Tovrel, the cloud client: the front end's link to the user's cloud account. It logs in (the
// ZMKLOGIN override, a stored key file, the default account, or e-mail address and password),
// holds the session token that every backend call carries, sends usage reports, changes the
// password, starts, stops and wipes the remote backend, and moves files, skipping uploads whose
// CRC-32 the service already holds. Used on the main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cloud/http.hpp"
#include "cloud/session_client.hpp"
#include "cloud/settings.hpp"
#include "core/value.hpp"

namespace quvenor::cloud {

// The path prefix of the service's REST interface.
inline constexpr const char* VERSION = "/v0";
// The key file's name, in the working folder and in the home folder.
inline constexpr const char* KEYFN = ".ostrelle.key";

// The File CRC-32 text of a local file ("00000000" when it is empty or cannot be read).
std::string file_crc32(const std::string& fname);

// The strength of a text in per cent: the mean over neighbouring code points of
// log2(|difference| + 1), where 6 bits make 100; 0.0 below two characters.
double passwd_strength(const std::string& text);
// Whether a text may serve as a new password (at least 10 characters, strength at least 51); the
// reason of a refusal goes to the debug log.
bool check_passwd_complexity(const std::string& password);

class Tovrel : public SessionClient {
public:
    explicit Tovrel(std::string server, int port = 8080, Settings settings = Settings());

    // Login (key login, automatic login, e-mail login with prompts where nothing was given).
    // AuthenticationError when a stored key is unusable, StoredKeyRefused when the service refused
    // a key file's key and no address can be asked for; every other failure is logged and false.
    bool login(const std::optional<std::string>& user_email = std::nullopt,
               const std::optional<std::string>& user_pswd = std::nullopt, bool disable_demo = false) override;
    // Has the service check the client's own token: 200 logs in, 400 leaves the client logged out,
    // anything else is a ConnectionError.
    void verifytoken();
    // Takes user id, token, server and port from a key text, then checks the token.
    void keylogin(const std::string& key_contents);
    // E-mail address, password digest and host of the automatic login: ZMKLOGIN split at runs of
    // spaces, else the default account and the client's server.
    std::vector<std::string> calculate_autologin_tuple() const;
    // Removes both key files (the note "User logged out." confirms it). Sends nothing.
    static void logout(const Settings& settings = Settings());

    // Takes user id, token and key from a successful login reply, logs the client in and stores
    // the key. `response` is the reply's JSON, None when it was not JSON.
    void unpack_login_response(long code, const core::Value& response);
    // The same without the login state and the key files.
    void unpack_response(long code, const core::Value& response);

    // The usage report: one GET of /ping with the usage headers. Never fails; a failure becomes a
    // warning of the run report.
    void server_ping(const core::Dict& payload, const std::string& server, int port);
    // The same to /htmlreport with the activity "html_report" and the payload's entries.
    void open_html_report(const core::Dict& report_payload, const std::string& server, int port);

    bool change_passwd() override;

    // Starts the remote backend, waiting in the service's queue while it answers 529.
    bool startrpc();
    int getRPCport() override;
    // Why the service did not start the backend at the last start: its status and its own text;
    // empty when nothing was refused.
    const std::string& start_refusal() const noexcept { return start_refusal_; }
    // Whether the service answers at all (any reply to GET /ping, which reports nothing).
    bool service_answers() const;
    // Why the service stopped the backend of this session's run ("stopped the backend of <userid>
    // and its job: <cause>"), as it tells; none when it did not, or does not tell.
    std::optional<std::string> backend_stop_cause() const;
    bool terminate() override;
    bool wipe() override;

    std::string remote_crc32(const std::string& remotefname) override;
    bool exists(const std::string& fname, const std::string& dirname = "") override;
    bool upload(const std::string& fname, const std::string& dirname = "") override;
    void download(const std::string& remotefname, const std::string& localfname = "") override;

    void prepareTemplates() override {}
    void finishTemplates() override {}
    std::string getToken() const override { return token_; }
    int getPort() const override { return port_; }
    std::string getActualServer() const override { return server_; }
    bool loggedin() const noexcept { return loggedin_; }

private:
    struct LoginReply {
        long code;
        core::Value content;  // None when the body was not JSON
    };

    LoginReply server_login_with_token();
    LoginReply server_login_with_email(const std::string& user_email, const std::string& md5);
    LoginReply send_login(const core::Dict& seeds);
    std::string prompt_user_email();
    std::string prompt_user_password();
    // The key text of ZMKLOGIN, a key file (its path in key_file_) or the default account.
    std::string read_key_file(bool disable_demo);
    static void write_key_file(const Settings& settings, const std::string& keyfile_contents);
    static void remove_key_file(const Settings& settings);
    std::string autologin();
    http::Headers prepare_server_ping_payload(const core::Dict& seed_headers) const;
    http::Response send_user_request(const std::string& path, const char* method = "GET",
                                     std::optional<http::FormFile> form = std::nullopt) const;
    std::string user_path(const std::string& operation) const;
    // The CRC-32 text the service reports for a name, nullopt when it does not hold the name.
    std::optional<std::string> remote_crc32_held(const std::string& remotefname);

    Settings settings_;
    std::string server_;
    std::string url_;
    std::string userid_;
    bool loggedin_ = false;
    std::string token_;
    int port_;
    int rpcport_ = -1;
    std::string key_;
    std::string key_file_;  // the key file whose key the login read last; empty for none
    std::string start_refusal_;
};

}  // namespace quvenor::cloud
