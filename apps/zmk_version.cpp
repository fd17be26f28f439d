// zmk_version: the build's version tool. "-short", "-full", "-stage" or "-pep" as the first
// argument prints that version text; anything else, or nothing, writes zmk_version.txt,
// version.py and version.env beside the tool's own executable.
#include <iostream>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/standard_streams.hpp"
#include "core/user_paths.hpp"
#include "version/version_files.hpp"
#include "version/zmk_version.hpp"

int main(int argc, char** argv) {
    namespace version = quvenor::version;
    return quvenor::core::standard_streams::run_main("zmk_version", [&] {
        try {
            const std::string folder = quvenor::core::files::executable_dir();
            quvenor::core::log::get_logger("zmk_version")
                .debug("version text file " + folder + "/" + version::zmk_version_filename);
            version::ZmkVersion zmk;
            const std::string_view option = argc > 1 ? argv[1] : "";
            if (option == "-short") {
                std::cout << zmk.get_version_short() << '\n';
            } else if (option == "-full") {
                std::cout << zmk.get_version_full() << '\n';
            } else if (option == "-stage") {
                std::cout << zmk.get_release_stage() << '\n';
            } else if (option == "-pep") {
                std::cout << zmk.get_version_pep() << '\n';
            } else {
                version::write_version_files(zmk, folder);
            }
            return 0;
        } catch (const std::exception& e) {
            const auto info = quvenor::core::describe(e);
            std::cerr << "zmk_version: " << info.kind << ": " << info.message << '\n';
            return 1;
        }
    });
}
