/*
 * Calls the shut-down functions inside the test process on a real jobs::Backend, with hooks that
 * count in place of ending the process or closing the listener. Without a job the stop-listening
 * hook is called; with a held job the process-ending hook is called instead. The held jobs block
 * on globals shared by the whole file, so they must be released and waited for at the end.
 */
#include "backend/server/stop.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <sstream>

#include "backend/jobs/operation_names.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::server {
namespace {

int ended = 0;
void end_process() { ++ended; }

std::mutex mutex;
std::condition_variable cv;
bool released = false;
int finished = 0;
int waits(const std::vector<std::string>&, core::commands::JobIO&) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [] { return released; });
    ++finished;
    cv.notify_all();
    return 0;
}

class AnyUser : public jobs::UserStore {
public:
    explicit AnyUser(std::string userdir) : userdir_(std::move(userdir)) {}
    core::Value authenticate_token(const std::string&) const override {
        return core::Value::dict({{"valid", true}, {"userid", "u1"}, {"userdir", userdir_}});
    }

private:
    std::string userdir_;
};

// SIGTERM and kill() each call the stop hook, hence 2; SIGHUP only adds its own line.
TEST(RpcServerStop, WithoutAJobTheServerStopsListening) {
    jobs::Backend backend;
    std::ostringstream out;
    int stops = 0;
    const StopHooks hooks{out, end_process, [&] { ++stops; }};
    ended = 0;
    signalhandler(SIGTERM, backend, hooks);
    kill(backend, hooks);
    signalhandler(SIGHUP, backend, hooks);
    EXPECT_EQ(out.str(), "RPCServer got signal: 15\nShutting down RPC server\nKilling RPC server\nRPCServer got signal: 1\n");
    EXPECT_EQ(stops, 2);
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(backend.server_terminate());
}

TEST(RpcServerStop, AHeldJobIsMarkedAndTheProcessEnds) {
    struct Case {
        void (*stop)(jobs::Backend&, const StopHooks&);
        std::string line;
        // Whether the backend still hands out the job afterwards: terminate leaves it there, kill
        // takes it away.
        bool still_held;
    } cases[] = {{terminate, "Shutting down RPC server\n", true}, {kill, "Killing RPC server\n", false}};
    {
        std::lock_guard lock(mutex);
        released = false;
        finished = 0;
    }
    for (const auto& c : cases) {
        ::quvenor::testing::TempDir dir;
        jobs::Backend backend([](std::string_view) -> core::commands::CommandFn { return waits; });
        backend.set_logdir(dir.path().string());
        backend.set_database(std::make_shared<AnyUser>(dir.path().string()));
        ASSERT_TRUE(backend.perform(jobs::ops::buildXGBModel, "token", {std::string("train.csv"), std::string("val.csv"), std::string("model.pt")}).truthy());
        std::ostringstream out;
        int stops = 0;
        ended = 0;
        c.stop(backend, {out, end_process, [&] { ++stops; }});
        EXPECT_EQ(out.str(), c.line);
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(stops, 0);
        const std::optional<jobs::Process> held = backend.stop(false);
        ASSERT_EQ(held.has_value(), c.still_held) << c.line;
        if (held) {
            // The command is still blocked, so this 0 cannot be its return value.
            EXPECT_EQ(held->poll(), 0);
        }
    }
    std::unique_lock lock(mutex);
    released = true;
    cv.notify_all();
    // Waiting gives up the mutex, which the two commands need to finish. Returning earlier would
    // leave them running past the test.
    cv.wait(lock, [] { return finished == 2; });
}

}  // namespace
}  // namespace quvenor::server
