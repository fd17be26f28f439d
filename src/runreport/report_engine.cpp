/*
 * Keeps one process-wide engine, created on first use and never destroyed, so calls made during
 * exit still find it.
 */
#include "runreport/report_engine.hpp"

namespace quvenor::runreport {
namespace {
ReportEngine& installed() {
    static auto* engine = new ReportEngine;
    return *engine;
}
}  // namespace

void install_report_engine(ReportEngine engine) { installed() = std::move(engine); }

const ReportEngine& report_engine() { return installed(); }

}  // namespace quvenor::runreport
