// Running out of memory while the input is sampled or cleaned: the run stops with 53 and a bare
// "Error: ", nothing half-written is left and the scratch file is gone. This test program's
// allocation functions can be told to refuse one large request, which is how the shortage is
// brought about here.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "frontend/driver/clean_fixture.hpp"
#include "frontend/driver/steps.hpp"
#include "runreport/run_report.hpp"

namespace {

// The smallest request refused once, 0 while every request is served.
std::atomic<std::size_t> refuse_from{0};

// Kept out of line, so that the compiler does not pair malloc and free with new and delete.
[[gnu::noinline]] void* allocate(std::size_t size) noexcept {
    std::size_t limit = refuse_from.load();
    if (limit != 0 && size >= limit && refuse_from.compare_exchange_strong(limit, 0)) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

[[gnu::noinline]] void release(void* memory) noexcept { std::free(memory); }

}  // namespace

// Every other form of new and delete of the library goes through these, or comes in a pair of
// its own that never meets them.
void* operator new(std::size_t size) {
    if (void* memory = allocate(size)) return memory;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* memory) noexcept { release(memory); }
void operator delete(void* memory, std::size_t) noexcept { release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { release(memory); }

namespace quvenor::frontend::driver {
namespace {

class DriverCleanOutOfMemory : public testing::CleanFixture {
protected:
    ~DriverCleanOutOfMemory() override { refuse_from = 0; }
};

TEST_F(DriverCleanOutOfMemory, StopsWith53AndAnEmptyText) {
    // The third data row holds a field of 4 MiB, read after the cleaner has begun its table.
    const std::string table = "a,b,T\n1,2,no\n3,4,yes\n" + std::string(4 << 20, '5') + ",6,no\n7,8,yes\n";
    for (const char* options : {"", "-y -nsamples 3"}) {
        SCOPED_TRACE(options);
        const runreport::FreshRunReport fresh;
        run_.inputfile = work_.write("in.csv", table);
        set_options(run_.inputfile, options);
        refuse_from = 1 << 20;
        const auto status = status_of([this] { subsample_and_clean(run_); });
        EXPECT_EQ(refuse_from, 0u) << "no request was refused";
        EXPECT_EQ(status, 53);
        EXPECT_EQ(messages(), "CRITICAL 53 Error: \n");
        ASSERT_EQ(runreport::messages().size(), 1u);
        EXPECT_EQ(core::describe(runreport::messages()[0].error().failure()).kind, "MemoryError");
        // Nothing half-written: the input is all the current folder holds.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(work_.path())) {
            names.push_back(entry.path().filename());
        }
        EXPECT_EQ(names, std::vector<std::string>{"in.csv"});
        EXPECT_TRUE(tmpdir_empty());
    }
}

}  // namespace
}  // namespace quvenor::frontend::driver
