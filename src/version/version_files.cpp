/*
 * Derives the version constants from one ZmkVersion, checks them all, builds the module and
 * environment texts in memory and only then writes the files. This order keeps a rejected value
 * from leaving a partly updated folder.
 */
#include "version/version_files.hpp"

#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/pytext.hpp"
#include "core/utf8.hpp"

namespace quvenor::version {

namespace {

using Constants = std::vector<std::pair<std::string, std::string>>;

void check_text(const std::string& name, const std::string& value) {
    bool control = false;
    // The bytes are read as unsigned char because with a signed char the bytes of non-ASCII UTF-8
    // would be negative and count as below 0x20.
    for (unsigned char c : value) control = control || c < 0x20 || c == 0x7f;
    if (control || core::utf8::first_invalid(value) != std::string::npos) {
        throw core::ValueError("version text " + name + " holds a control character or is not UTF-8: " +
                               core::py::repr_str(value));
    }
}

// Quotes the value for the Python module; a"b becomes "a\"b". Line breaks need no escape here
// because check_text has already refused them.
std::string python_string(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

void write_version_files(ZmkVersion& version, const std::string& folder) {
    const std::string full = version.get_version_full();
    const std::string short_text = version.get_version_short();
    const Constants constants = {
        {"ZMK_FULL_VERSION", full},
        {"ZMK_SHORT_VERSION", short_text},
        {"ZMK_STAGE", version.get_release_stage()},
        {"ZMK_PEP", version.get_version_pep()},
        {"ZMK_SRV_FULL_TAG", std::string(ZMK_SRV_TAG_PREFIX) + ":" + full},
        {"ZMK_SRV_SHORT_TAG", std::string(ZMK_SRV_TAG_PREFIX) + ":" + short_text},
    };
    for (const auto& [name, value] : constants) check_text(name, value);

    std::string module;
    std::string env;
    for (const auto& [name, value] : constants) {
        module += name + " = " + python_string(value) + "\n";
        // The value is written without quotes or escapes, one per line, which relies on check_text
        // having ruled out line breaks.
        env += name + "=" + value + "\n";
    }
    // Replacement is atomic for each file, not for the three together.
    core::files::write_file_atomic(folder + "/" + zmk_version_filename, full + "\n");
    core::files::write_file_atomic(folder + "/" + version_filename, module);
    core::files::write_file_atomic(folder + "/" + env_filename, env);
}

}  // namespace quvenor::version
