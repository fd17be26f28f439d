// The key files (the login's credential store in the working and the home folder), the key login
// and the automatic login with ZMKLOGIN or the default account.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>

#include "cloud/cloudconnect.hpp"
#include "cloud/errors.hpp"
#include "cloud/tovrel.hpp"
#include "core/csv.hpp"
#include "core/errors.hpp"
#include "core/exit_status.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "runreport/messages.hpp"

QUVENOR_EXIT_STATUSES(NO_TLS_LOGIN)

namespace quvenor::cloud {

using detail::logger;

namespace {

// Raises the UnicodeDecodeError of the first bytes of `text` that are no UTF-8, with Python's text
// and the key file's name.
[[noreturn]] void throw_undecodable(const std::string& text, const std::string& path) {
    core::csv::TextInput input = core::csv::TextInput::of_text(text);
    std::string read;
    try {
        while (input.read(read)) read.clear();
    } catch (const core::UnicodeDecodeError& failure) {
        throw core::UnicodeDecodeError(core::describe(failure).message + " (key file " + path + ")");
    }
    throw core::UnicodeDecodeError("key file " + path + " is not UTF-8 text");
}

// The two key files: the local one first, then the one in the home folder (none without a home).
struct KeyFiles {
    explicit KeyFiles(const Settings& settings) {
        if (settings.home) home = *settings.home + (settings.home->empty() || settings.home->back() == '/' ? "" : "/") + KEYFN;
    }
    std::string local = KEYFN;
    std::optional<std::string> home;
};

bool entry_exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// A key file that another user owns, or that group or others may write, is not trusted.
bool trusted(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string without_line_breaks(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != '\r' && c != '\n') out += c;
    }
    return out;
}

void remove_entry(const std::string& path) {
    if (::unlink(path.c_str()) != 0) core::OSError::raise(errno, path);
}

const std::string& text_entry(const core::Value& key, const char* name) {
    const core::Value& entry = key[name];
    if (!entry.is_str()) throw core::TypeError(std::string("key entry '") + name + "' is not a text");
    return entry.as_str();
}

// ZMKLOGIN split at every run of spaces; leading and trailing spaces give empty pieces.
std::vector<std::string> split_at_spaces(const std::string& value) {
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != ' ') {
            pieces.back() += value[i];
        } else if (i == 0 || value[i - 1] != ' ') {
            pieces.emplace_back();
        }
    }
    return pieces;
}

}  // namespace

std::vector<std::string> Tovrel::calculate_autologin_tuple() const {
    const char* override_value = std::getenv("ZMKLOGIN");
    if (override_value != nullptr && *override_value != '\0') {
        logger().debug("using login override ZMKLOGIN=");
        return split_at_spaces(override_value);
    }
    return {settings_.demo_user, settings_.demo_user_md5, server_};
}

std::string Tovrel::autologin() {
    const std::vector<std::string> login = calculate_autologin_tuple();
    if (login.size() < 3) {
        throw core::ValueError("not enough values to unpack (expected 3, got " + std::to_string(login.size()) + ")");
    }
    if (login.size() > 3) throw core::ValueError("too many values to unpack (expected 3)");
    // The third item is the server; the e-mail login goes with the first two.
    url_ = detail::base_url(login[2], port_);
    server_ = login[2];
    LoginReply reply = server_login_with_email(login[0], login[1]);
    unpack_login_response(reply.code, reply.content);
    return key_;
}

std::string Tovrel::read_key_file(bool disable_demo) {
    logger().debug("Tovrel.__read_key_file()");
    const KeyFiles files(settings_);
    key_file_.clear();
    try {
        // The ZMKLOGIN override, unless demo logins are off; the key files are then not looked at.
        const char* override_value = std::getenv("ZMKLOGIN");
        if (override_value != nullptr && *override_value != '\0' && !disable_demo) return autologin();
        // The local key file, then the home one: the first that exists holds the key.
        for (const std::string* path : {&files.local, files.home ? &*files.home : nullptr}) {
            if (path == nullptr || !entry_exists(*path)) continue;
            if (!trusted(*path)) {
                runreport::warning("Ignoring key file " + *path + ": not owned by the user or writable by others.");
                continue;
            }
            const std::string text = core::files::read_file(*path);
            // Text that is not UTF-8 fails the login and leaves the key files as they are.
            if (core::utf8::first_invalid(text) != std::string::npos) throw_undecodable(text, *path);
            logger().debug(path == &files.local ? "read LOCAL key file" : "read HOME key file");
            key_file_ = *path;
            return without_line_breaks(text);
        }
        if (!disable_demo && !settings_.demo_user.empty()) {
            logger().debug("auto login demo user");
            return autologin();
        }
        logger().debug("forcing user to login");
        return "";
    } catch (const core::OSError& e) {
        logger().log(core::log::ERROR, "error opening/reading key file", e);
        return "";
    }
}

void Tovrel::keylogin(const std::string& key_contents) {
    logger().debug("keylogin(  )");
    try {
        // User id and token, then port and server where the key has them; a bad key is removed.
        const core::Value key = core::json::parse(key_contents);
        userid_ = text_entry(key, "userid");
        token_ = text_entry(key, "token");
        if (const core::Value* port = key.find("port")) {
            if (!port->is_int() || port->as_int() < 1 || port->as_int() > 65535) {
                throw core::ValueError("key entry 'port' is not a port number");
            }
            port_ = static_cast<int>(port->as_int());
        }
        if (key.find("server") != nullptr) server_ = text_entry(key, "server");
        url_ = detail::base_url(server_, port_);
    } catch (const std::exception& e) {
        remove_key_file(settings_);
        throw AuthenticationError(e.what());
    }
    // The key alone logs nobody in: the service checks its token.
    loggedin_ = false;
    if (settings_.http_client) {
        verifytoken();
        return;
    }
    runreport::critical(core::exit_status::NO_TLS_LOGIN, "Problem: Login required but necessary library not found.");
    runreport::warning("Please install the requests library. (see: https://curl.se/docs/install.html)");
    throw core::RuntimeError("");
}

void Tovrel::write_key_file(const Settings& settings, const std::string& keyfile_contents) {
    logger().debug("Tovrel.__write_key_file()");
    const KeyFiles files(settings);
    // The local copy, then the home copy whatever became of the local one.
    bool local_failed = false;
    try {
        core::files::write_file_atomic(files.local, keyfile_contents, 0600);
        logger().debug("writing local key file");
    } catch (const core::OSError& e) {
        logger().log(core::log::INFO, "Could not save file " + files.local, e);
        local_failed = true;
    }
    if (!files.home) return;
    try {
        core::files::write_file_atomic(*files.home, keyfile_contents, 0600);
        logger().debug("writing home key file");
    } catch (const core::OSError& e) {
        logger().log(core::log::INFO, "Could not save file " + *files.home, e);
        if (local_failed) {
            runreport::warning(
                "Can not write key file to neither local dir nor home dir. Please check your directory file "
                "permissions.");
        }
    }
}

void Tovrel::remove_key_file(const Settings& settings) {
    logger().debug("Tovrel.__remove_key_file()");
    const KeyFiles files(settings);
    // One removed file notes "User logged out.", two add a second full stop.
    std::string note;
    try {
        if (entry_exists(files.local)) {
            remove_entry(files.local);
            note = "User logged out.";
        }
    } catch (const core::OSError&) {
        runreport::warning("error removing ostrelle key file " + files.local, std::current_exception());
    }
    try {
        if (files.home && entry_exists(*files.home)) {
            remove_entry(*files.home);
            note = note.empty() ? "User logged out." : note + ".";
        }
    } catch (const core::OSError&) {
        runreport::warning("error removing ostrelle key file " + *files.home, std::current_exception());
    }
    if (!note.empty()) runreport::note(note);
}

}  // namespace quvenor::cloud
