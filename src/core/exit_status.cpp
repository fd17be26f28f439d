/*
 * Turns the way a program's work ended into its process status, by rethrowing the stored exception
 * and letting the matching handler choose the number.
 */
#include "core/exit_status.hpp"

#include <iostream>
#include <string>

#include "core/errors.hpp"

namespace quvenor::core::exit_status {

int from_ending(std::string_view program, const std::exception_ptr& ending) {
    if (!ending) return 0;
    try {
        std::rethrow_exception(ending);
    } catch (const ExitRequest& request) {
        return request.status & 0xff;
    } catch (const Interrupted&) {
        return 130;
    } catch (...) {
        // Puts output still buffered ahead of the error line.
        std::cout.flush();
        std::cerr << program << ": " << error_line(describe(ending)) << std::endl;
        return 1;
    }
}

}  // namespace quvenor::core::exit_status
