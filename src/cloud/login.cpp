// The login sequence, the token check, the two login requests, the prompts and the handling of a
// login reply.
#include <exception>

#include "cloud/cloudconnect.hpp"
#include "cloud/errors.hpp"
#include "cloud/tovrel.hpp"
#include "core/digest.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "runreport/messages.hpp"

namespace quvenor::cloud {

using detail::FailureGroup;
using detail::logger;

namespace {


// The message heads of the login requests' ConnectionError, by group.
const char* token_message_head(FailureGroup group) {
    // The connection group breaks out to the return after the switch, so a group without a case of
    // its own would get that general text as well.
    switch (group) {
        case FailureGroup::timeout:
            return "HTTPError or Timeout failed login connection";
        case FailureGroup::redirects:
            return "HTTP TooManyRedirects accessing server";
        case FailureGroup::connection:
            break;
    }
    return "Network connection error accessing server";
}

// The two requests word just the timeout group differently; the other groups take the token
// request's text, so a change there shows in both messages.
const char* email_message_head(FailureGroup group) {
    return group == FailureGroup::timeout ? "HTTP error or Timeout accessing server" : token_message_head(group);
}

// A text entry of a login reply; nullptr when the reply lacks it. Any other kind is a TypeError.
const std::string* reply_text(const core::Value& reply, const char* name) {
    // A missing entry and an entry of the wrong kind are kept apart: nullptr lets the caller keep
    // its present value, while the exception rejects the reply. The pointer refers into `reply`
    // and must not outlive it.
    const core::Value* entry = reply.find(name);
    if (entry == nullptr) return nullptr;
    if (!entry->is_str()) throw core::TypeError(std::string("login reply entry '") + name + "' is not a text");
    return &entry->as_str();
}

}  // namespace

// Tries the stored key, then e-mail and password, and returns at the first success. An empty
// address or password counts as not given and is asked for. AuthenticationError and
// StoredKeyRefused reach the caller; other standard exceptions, a ConnectionError from either
// request included, are logged and become false.
bool Tovrel::login(const std::optional<std::string>& user_email, const std::optional<std::string>& user_pswd,
                   bool disable_demo) {
    logger().debug("running Tovrel.login( " + user_email.value_or("None") + ", " + core::py::str_bool(disable_demo) + ")");
    try {
        // A stored key first: the ZMKLOGIN override, a key file or the default account.
        const std::string key = read_key_file(disable_demo);
        // A token check answered with 400 returns without an exception and leaves loggedin_ false,
        // so the e-mail login follows. A ConnectionError from the check skips the prompts and goes
        // straight to the handlers below.
        if (!key.empty()) keylogin(key);
        // Tested whether or not a key was found, so a client that is already logged in is not
        // asked again.
        if (loggedin_) return true;
        // A key file's key that the service refused: without a terminal to ask at, the login
        // cannot go on, and the user must know which key to clear.
        const std::string refused_key_file = key.empty() ? "" : key_file_;
        // Else the e-mail login: the address, then the password's digest, asked for when not given.
        std::string address, digest;
        try {
            address = user_email && !user_email->empty() ? *user_email : prompt_user_email();
            // Both branches yield an MD5 hex digest: a given password is hashed here, a typed one
            // inside prompt_user_password(). Hashing the prompt's result again would send a wrong
            // digest.
            digest = user_pswd && !user_pswd->empty() ? core::digest::md5_hex(*user_pswd) : prompt_user_password();
        } catch (const core::EOFError&) {
            // Without a refused key file the end of input is an ordinary failure: the outer
            // handler logs it and login() returns false.
            if (refused_key_file.empty()) throw;
            throw StoredKeyRefused(refused_key_file);
        }
        LoginReply reply = server_login_with_email(address, digest);
        unpack_login_response(reply.code, reply.content);
        logger().debug(std::string("login() returns ") + core::py::str_bool(loggedin_));
        return loggedin_;
    } catch (const AuthenticationError&) {
        // These two handlers must stand before the one for std::exception, which would otherwise
        // turn them into a plain false.
        throw;
    } catch (const StoredKeyRefused&) {
        throw;
    } catch (const std::exception& e) {
        logger().log(core::log::ERROR, std::string("login error ") + e.what(), e);
        return false;
    }
}

// A 400 is the one failure that passes silently, because login() then still has the e-mail way to
// try. The reply is unpacked first, so a 200 has already stored token, user id and key when the
// status is examined.
void Tovrel::verifytoken() {
    LoginReply reply = server_login_with_token();
    unpack_login_response(reply.code, reply.content);
    const std::string code = std::to_string(reply.code);
    if (reply.code == 200) {
        logger().debug("token login response 200");
        loggedin_ = true;
    } else if (reply.code == 529) {
        logger().warning("too many users " + code + " response");
        throw ConnectionError("Too many users using cloud service. Try again later.");
    } else if (reply.code != 400) {
        logger().warning("verifytoken failed to with code " + code);
        throw ConnectionError("Tovrel login(): Could not access server wth code " + code + " " + url_);
    }
}

// Both login requests go to the same /login address and differ in their seeds, which travel among
// the usage headers. An HTTP error status comes back as a code; exceptions are left to the two
// callers, which turn them into ConnectionError.
Tovrel::LoginReply Tovrel::send_login(const core::Dict& seeds) {
    http::Response response =
        http::perform(detail::service_request(url_ + "/login", prepare_server_ping_payload(seeds), true));
    core::Value content;
    try {
        // A body that is not JSON leaves the content None and keeps the status, so an error page
        // still reports its code. With a 2xx status, unpack_login_response() then rejects the None
        // with a TypeError.
        content = core::json::parse(response.body);
    } catch (const core::ValueError&) {
    }
    return {response.status, content};
}

Tovrel::LoginReply Tovrel::server_login_with_token() {
    logger().debug("__server_login_with_token ");
    try {
        return send_login(core::Dict{{"activity", "token_login"}});
    } catch (const std::exception& e) {
        // The failure's group picks both texts: the warning's head in the run report and the head
        // of the ConnectionError.
        const FailureGroup group = detail::failure_group(e);
        const std::string t = "000 " + url_ + "/login with exception " + e.what();
        runreport::warning(std::string(detail::warning_head(group)) + " " + t, std::current_exception());
        throw ConnectionError(std::string("Tovrel login(): ") + token_message_head(group) + " " + t);
    }
}

Tovrel::LoginReply Tovrel::server_login_with_email(const std::string& user_email, const std::string& md5) {
    logger().debug("Tovrel.__server_login_with_email()");
    try {
        // Takes the digest, never the password itself; the activity entry tells this request from
        // the token login.
        LoginReply reply = send_login(core::Dict{{"login", user_email}, {"hash", md5}, {"activity", "email_login"}});
        logger().debug("TOvrel.login(): " + std::to_string(reply.code));
        return reply;
    } catch (const std::exception& e) {
        const FailureGroup group = detail::failure_group(e);
        runreport::warning(std::string(detail::warning_head(group)) + " with exception " + e.what(),
                           std::current_exception());
        throw ConnectionError(std::string("Tovrel login(): ") + email_message_head(group) + " " + url_ +
                              " Error:" + e.what());
    }
}

std::string Tovrel::prompt_user_email() {
    settings_.console->write("Please login on " + server_ + "\n");
    // Repeats until the answer is not empty. The end of the input leaves the loop as an EOFError,
    // which login() handles.
    for (;;) {
        std::string answer = settings_.console->read_line("Quvenor cloud user email: ");
        if (!answer.empty()) return answer;
    }
}

// Returns the digest of what was typed, so the password's text does not leave this function.
std::string Tovrel::prompt_user_password() {
    for (;;) {
        std::string answer = settings_.console->read_secret("Password: ");
        if (!answer.empty()) return core::digest::md5_hex(answer);
    }
}

void Tovrel::unpack_login_response(long code, const core::Value& response) {
    // Statuses outside 200 to 299 change nothing; judging them is left to the caller.
    if (code < 200 || code >= 300) {
        logger().debug("unpack login response error " + core::py::str(response));
        return;
    }
    // A successful reply: it must name the user before anything changes.
    if (!response.is_dict()) {
        throw core::TypeError(std::string("'") + response.type_name() + "' object is not subscriptable");
    }
    const core::Value& userid = response["userid"];
    logger().debug("unpack login successful response userid=" + core::py::str(userid));
    // Token, key and user id are checked before the first member is assigned, so an entry of the
    // wrong kind throws and leaves the client's state as it was.
    const std::string* token = reply_text(response, "token");
    const std::string* key = reply_text(response, "key");
    if (!userid.is_str()) throw core::TypeError("login reply entry 'userid' is not a text");
    // Logged in: token, user id and key from the reply; a non-empty key goes to the key files.
    loggedin_ = true;
    if (token) token_ = *token;
    userid_ = userid.as_str();
    if (key) key_ = *key;
    // A reply without a key keeps the earlier key_, which is then written again. The members are
    // set before the write, so they hold the new login even if writing throws.
    if (!key_.empty()) write_key_file(settings_, key_);
}

void Tovrel::unpack_response(long code, const core::Value& response) {
    logger().debug("unpack response ");
    if (code < 200 || code >= 300) return;
    // All three entries are read before one is assigned, so a TypeError cannot leave a mixture of
    // old and new values. Missing entries keep the present value.
    const std::string* token = reply_text(response, "token");
    const std::string* userid = reply_text(response, "userid");
    const std::string* key = reply_text(response, "key");
    if (token) token_ = *token;
    if (userid) userid_ = *userid;
    if (key) key_ = *key;
}

// Being static, it works on the key files alone: a Tovrel object that exists keeps its token and
// its login state.
void Tovrel::logout(const Settings& settings) { remove_key_file(settings); }

}  // namespace quvenor::cloud
