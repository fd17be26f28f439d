// A run of its own for each test: a fresh run report and JSON target, the message module's log
// records captured as "LEVEL file message" lines, and a report engine whose messages section is
// SECTION_TEMPLATE, which shows what the section can see of the run.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "core/json.hpp"
#include "core/log.hpp"
#include "reporting/reporting.hpp"
#include "runreport/debug_log.hpp"
#include "runreport/run_report.hpp"
#include "templating/loaders.hpp"

namespace quvenor::runreport {

inline constexpr const char* SECTION_TEMPLATE =
    "SECTION exit_code={{ data.session.exit_code }} end_time={{ data.session.end_time is defined }} "
    "last={{ data.messages[-1].blurb if data.messages else '' }}";

// Puts a report engine in place whose templates are `templates`, bound to the run report.
inline void use_templates(std::map<std::string, std::string> templates) {
    reporting::Reporting::rebuild_engine({.loader = std::make_shared<templating::DictLoader>(std::move(templates))});
    reporting::Reporting{report_data()};
}

class RunFixture : public ::testing::Test {
protected:
    void SetUp() override {
        handler_->set_formatter(core::log::Formatter("%(levelname)s %(filename)s %(message)s"));
        logger().add_handler(handler_);
        saved_level_ = logger().level();
        logger().set_level(core::log::DEBUG);
        use_templates({{"messages.txt.jinja", SECTION_TEMPLATE}});
    }
    void TearDown() override {
        logger().remove_handler(handler_);
        logger().set_level(saved_level_);
        reporting::Reporting::rebuild_engine({});
    }

    // The run report as one line of JSON.
    static std::string report_json() { return core::json::dumps(report_output()); }

    FreshRunReport fresh_;
    std::string log;  // the records written so far

private:
    std::shared_ptr<core::log::Handler> handler_ =
        std::make_shared<core::log::Handler>([this](std::string_view text) { log += text; });
    int saved_level_ = core::log::NOTSET;
};

}  // namespace quvenor::runreport
