// The password rules (length and measured strength) and the password-change dialogue.
#include <cmath>
#include <cstdlib>
#include <exception>
#include <vector>

#include "cloud/cloudconnect.hpp"
#include "cloud/errors.hpp"
#include "cloud/tovrel.hpp"
#include "core/digest.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "core/utf8.hpp"
#include "runreport/messages.hpp"

namespace quvenor::cloud {

namespace {

// Both limits are inclusive: 10 characters and a strength of exactly 51 pass. The strength refusal
// and the dialogue's introduction spell the numbers out, so those texts must change together with
// these constants.
constexpr std::size_t MINLENGTH = 10;
constexpr double MINSTRENGTH = 51;

}  // namespace

double passwd_strength(const std::string& text) {
    std::vector<char32_t> code_points;
    // decode() moves `pos` on, which is why the loop has no step of its own. Working on code
    // points makes a multi-byte character count once.
    for (std::size_t pos = 0; pos < text.size();) code_points.push_back(core::utf8::decode(text, pos));
    // Without a pair of neighbours there is no mean, and the divisor below would be zero for a
    // single character.
    if (code_points.size() < 2) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i + 1 < code_points.size(); ++i) {
        // The code points are unsigned, so they are widened to a signed type before subtracting;
        // otherwise a falling pair would wrap round.
        const auto difference = std::llabs(static_cast<long long>(code_points[i]) - static_cast<long long>(code_points[i + 1]));
        // Equal neighbours add log2(1) = 0, so "aaaa" scores 0. For "aZ" the difference is 97 - 90
        // = 7, which adds log2(8) = 3 bits.
        sum += std::log(static_cast<double>(difference + 1)) / std::log(2.0);
    }
    // "aZ" gives 3 * 100 / 6 = 50, just under the minimum of 51. The result is not capped: a mean
    // of 7 bits makes about 116.7.
    return sum * 100.0 / static_cast<double>(6 * (code_points.size() - 1));
}

bool check_passwd_complexity(const std::string& password) {
    // Length is tested first, so a short password gets just the length message, whatever its
    // strength.
    if (core::utf8::length(password) < MINLENGTH) {
        runreport::report("Minimum password length must be " + std::to_string(MINLENGTH) + " characters.", 0);
        return false;
    }
    const double strength = passwd_strength(password);
    if (strength < MINSTRENGTH) {
        runreport::report("Minimum password strength is 51%. Yours is " + core::py::float_repr(strength) + "%", 0);
        return false;
    }
    return true;
}

// Returns true on status 200 alone. A client that is not logged in gets false before anything is
// asked, since the request needs its token.
bool Tovrel::change_passwd() {
    if (!loggedin_) return false;
    Console& console = *settings_.console;
    console.write(
        "Quvenor account change password.\n"
        "Note: Quvenor does not believe in providing password generation rules as they make cracking easier.\n"
        "Instead, we rely on measuring the complexity of a new password. A good password is complex but easy to "
        "remember.\n"
        "For example, good passwords are the beginning letters of the words of an imaginary sentence as described "
        "here:\n" +
        settings_.password_advice_url +
        "\n"
        "Try to vary upper and lower case and also add special characters or numbers.\n"
        "The minimum password length is 10 characters.\n"
        "\n");
    // The old password, then new ones until one passes the rules and is confirmed.
    const std::string old_password = console.read_secret("Enter old password: ");
    // The old password is not checked here; the service compares its digest and answers 400 when
    // it does not match.
    const std::string old_md5 = core::digest::md5_hex(old_password);
    std::string new_md5;
    for (;;) {
        // Each refusal, a failed confirmation included, starts again at this prompt, while the old
        // password is kept.
        const std::string new_password = console.read_secret("New password: ");
        if (new_password == old_password) {
            console.write("New password is identical to old one. Please try again.\n");
            continue;
        }
        if (!check_passwd_complexity(new_password)) {
            console.write("Please try again.\n");
            continue;
        }
        new_md5 = core::digest::md5_hex(new_password);
        if (console.read_secret("Confirm password: ") == new_password) break;
        console.write("Given passwords do not match. Please try again.\n");
    }

    // The change sent with both digests; the reply's status decides what the user is told.
    long status = 0;
    try {
        const http::Response response = http::perform(detail::service_request(
            url_ + "/login", {{"token", token_}, {"oldmd5", old_md5}, {"newmd5", new_md5}}, true));
        // The parsed value is not used, but a body that is not JSON throws here, before the status
        // is examined, and so ends as a ConnectionError.
        core::json::parse(response.body);
        status = response.status;
        detail::logger().debug(detail::status_text("TOvrel.change_password()", status));
        if (status == 200) {
            console.write("Password changed.\n");
            runreport::note("Password changed.");
        } else if (status == 400) {
            const char* refused = "Old password provided did not match database. Did not change anything.";
            console.write(std::string(refused) + "\n");
            runreport::warning(refused);
        }
    } catch (const std::exception& e) {
        // The cause goes into the run report's warning, while the exception names just the
        // address.
        runreport::warning(std::string("Connection error ") + e.what());
        throw ConnectionError("change_password Could not access server " + url_);
    }
    return status == 200;
}

}  // namespace quvenor::cloud
