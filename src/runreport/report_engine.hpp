// What the message module asks of the report engine: the verbosity of the console sections and
// the messages section of the run report. The program installs the engine at start, bound to the
// run report (report_data()); until then set_verbosity_level and print_messages do nothing.
#pragma once

#include <functional>

namespace quvenor::runreport {

struct ReportEngine {
    // Sets the engine's verbosity; console sections print only while it is above 0.
    std::function<void(int level)> set_verbosity_level = [](int) {};
    // Prints the messages section of the run report and a line end on standard output, when the
    // verbosity is above 0.
    std::function<void()> print_messages = [] {};
};

void install_report_engine(ReportEngine engine);
const ReportEngine& report_engine();

}  // namespace quvenor::runreport
