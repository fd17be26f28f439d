// Runs of the driver's steps in a private folder as the current one, with a TMPDIR of its own and a
// fresh run report; and such a run against this process's own backend, with a local session over
// a cleaned table that is split into train.csv and val.csv.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "backend/commands/all_commands.hpp"
#include "client/facade_fakes.hpp"
#include "client/local/in_process_endpoint.hpp"
#include "core/interrupt.hpp"
#include "frontend/driver/run_state.hpp"
#include "frontend/spinner.hpp"
#include "runreport/run_report.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::frontend::driver {

class DriverFolderFixture : public testing::FacadeFixture {
protected:
    DriverFolderFixture() : in(dir.path()), tmpdir("TMPDIR", tmp.path().string()), run(platform) {}

    quvenor::testing::TempDir dir;
    quvenor::testing::TempDir tmp;
    quvenor::testing::InFolder in;
    quvenor::testing::ScopedEnv tmpdir;
    runreport::FreshRunReport report;
    Platform platform;
    DriverRun run;
};

class LocalSessionFixture : public DriverFolderFixture {
protected:
    // Writes `cleaned` as the run's cleaned table, connects locally and splits the table; the
    // backend's jobs find their commands through `lookup`.
    void start_session(const std::string& cleaned, jobs::CommandLookup lookup = jobs::command_table()) {
        Spinner::set_verbose_level(0);
        run.files = {.cleanfile = "clean123.csv", .stubfile = "stub123.py"};
        dir.write(run.files.cleanfile, cleaned);
        session->logins = {[] { return true; }};
        backend::register_all_commands();
        // The backend's jobs find their commands through `lookup`; its waits are kept short.
        install_hooks([&lookup](client::MeterHooks& hooks) {
            hooks.make_local_backend = [lookup = std::move(lookup)] {
                return std::make_shared<client::InProcessEndpoint>(lookup);
            };
            hooks.pause = [](std::chrono::milliseconds) { core::interrupt::sleep_for(std::chrono::milliseconds(20)); };
        });
        client::Meter::dontconnect("localhost", 8080, true);
        client::Meter::splitTrainVal(run.files.cleanfile, "train.csv", "val.csv", false, false, false, true);
    }

    void TearDown() override {
        client::Meter::wipe();
        DriverFolderFixture::TearDown();
    }
};

}  // namespace quvenor::frontend::driver
