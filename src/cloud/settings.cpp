/*
 * Fills a Settings object with its defaults, taken from build constants and from the process's
 * real surroundings. Clock and sleep are stored as callables, so a caller can replace either after
 * construction without touching the client.
 */
#include "cloud/settings.hpp"

#include "cloud/http.hpp"
#include "core/service_port.hpp"
#include "core/interrupt.hpp"
#include "core/user_paths.hpp"

namespace quvenor::cloud {

Settings::Settings()
    : cloud_host(QUVENOR_CLOUD_HOST),
      cloud_port(core::service_port()),
      demo_user(QUVENOR_DEMO_USER),
      demo_user_md5(QUVENOR_DEMO_USER_MD5),
      password_advice_url(QUVENOR_PASSWORD_ADVICE_URL),
      http_client(http::has_tls()),
      home(core::files::home_folder()),
      console(terminal_console()),
      clock([] { return std::chrono::system_clock::now(); }),
      sleep([](int seconds) { core::interrupt::sleep_for(std::chrono::seconds(seconds)); }) {}

}  // namespace quvenor::cloud
