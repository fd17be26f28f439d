// quvenor: compiles a labelled CSV table into a stand-alone Python classifier program.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/exit_status.hpp"
#include "core/interrupt.hpp"
#include "frontend/boot.hpp"
#include "frontend/checker.hpp"
#include "frontend/options.hpp"
#include "runreport/debug_log.hpp"
#include "runreport/run_wrapper.hpp"

namespace {

using namespace quvenor;

// One run: parse the process's own words, then check them.
void run(const std::vector<std::string>& words) {
    frontend::options::Args args = frontend::options::tovrel_argparse(words, std::cout, std::cerr);
    frontend::checker::tovrel_argparse_checker(args);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    std::exception_ptr ending;
    try {
        core::interrupt::install();
        runreport::set_up_debug_log();
        frontend::boot::start_up();
        runreport::run_wrapped([&words] { run(words); });
    } catch (...) {
        ending = std::current_exception();
    }
    const int status = core::exit_status::from_ending("quvenor", ending);
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}
