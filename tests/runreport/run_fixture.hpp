// A run of its own for each test: a fresh run report and JSON target, the message module's log
// records captured as "LEVEL file message" lines, and a report engine that notes its calls.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/log.hpp"
#include "runreport/debug_log.hpp"
#include "runreport/report_engine.hpp"
#include "runreport/run_report.hpp"

namespace quvenor::runreport {

class RunFixture : public ::testing::Test {
protected:
    void SetUp() override {
        handler_->set_formatter(core::log::Formatter("%(levelname)s %(filename)s %(message)s"));
        logger().add_handler(handler_);
        saved_level_ = logger().level();
        logger().set_level(core::log::DEBUG);
        ReportEngine engine;
        engine.set_verbosity_level = [this](int level) { engine_calls.push_back("verbosity " + std::to_string(level)); };
        engine.print_messages = [this] {
            engine_calls.push_back("print_messages");
            if (on_print) on_print();
        };
        install_report_engine(std::move(engine));
    }
    void TearDown() override {
        logger().remove_handler(handler_);
        logger().set_level(saved_level_);
        install_report_engine({});
    }

    // The run report as one line of JSON.
    static std::string report_json() { return core::json::dumps(report_output()); }

    FreshRunReport fresh_;
    std::string log;                        // the records written so far
    std::vector<std::string> engine_calls;  // "verbosity N", "print_messages"
    std::function<void()> on_print;         // runs inside print_messages

private:
    std::shared_ptr<core::log::Handler> handler_ =
        std::make_shared<core::log::Handler>([this](std::string_view text) { log += text; });
    int saved_level_ = core::log::NOTSET;
};

}  // namespace quvenor::runreport
