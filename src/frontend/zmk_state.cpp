#include "frontend/zmk_state.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace quvenor::frontend::zmk_state {

const reporting::ModelKind* DEFAULTMODEL = reporting::DEFAULT_MODEL_KIND;
std::string timestamp;
std::string cleanfile;
std::string stubfile;
double starttime = 0;
std::vector<std::string> sysargs;
std::ostream* sysstdout = nullptr;
std::int64_t numseeds = 1;
std::string systemmeter;

core::log::Logger& logger() { return core::log::get_logger("zmk"); }

std::string make_timestamp(std::int64_t micros_since_epoch) {
    const std::time_t seconds = static_cast<std::time_t>(micros_since_epoch / 1000000);
    const long micros = static_cast<long>(micros_since_epoch % 1000000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d%02d%06ld", local.tm_hour, local.tm_min, local.tm_sec, micros);
    return text;
}

void set_up() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    timestamp = make_timestamp(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
    cleanfile = "clean" + timestamp + ".csv";
    stubfile = "stub" + timestamp + ".py";
}

}  // namespace quvenor::frontend::zmk_state
