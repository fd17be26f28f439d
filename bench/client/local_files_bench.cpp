// File CRC-32 texts of a large file in the page cache against zlib's crc32 over the same bytes in
// memory, and the local session client's upload, which reads the file once for its CRC-32 text
// and then only makes a link.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "client/local_meter.hpp"
#include "core/digest.hpp"
#include "core/files.hpp"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kLargest = 512 * kMiB;

// Files of the benchmarked sizes in a private temporary folder, all prefixes of one block of
// pseudo-random bytes kept in memory, read once so that they sit in the page cache.
class Files {
public:
    Files() : folder_(quvenor::core::files::make_temp_dir("quvenor-bench-")), bytes_(kLargest, '\0') {
        std::uint64_t state = 0x9E3779B97F4A7C15u;
        for (std::size_t i = 0; i < bytes_.size(); i += sizeof state) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(bytes_.data() + i, &state, sizeof state);
        }
        client_ = std::make_unique<quvenor::client::LocalMeter>(folder_, "bench");
    }
    ~Files() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;

    const std::string& bytes() const { return bytes_; }
    quvenor::client::LocalMeter& client() { return *client_; }

    // The file of `size` bytes, written and read once at its first use.
    std::string path(std::size_t size) {
        const std::string file = folder_ + "/data" + std::to_string(size) + ".bin";
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) {
            quvenor::core::files::write_file_atomic(file, std::string_view(bytes_).substr(0, size));
            benchmark::DoNotOptimize(quvenor::core::digest::file_crc32(file));
        }
        return file;
    }

private:
    std::string folder_;
    std::string bytes_;
    std::unique_ptr<quvenor::client::LocalMeter> client_;
};

Files& files() {
    static Files instance;
    return instance;
}

void BM_FileCrc32(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0)) * kMiB;
    const std::string file = files().path(size);
    for (auto _ : state) benchmark::DoNotOptimize(quvenor::core::digest::file_crc32(file));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_FileCrc32)->Arg(512)->Unit(benchmark::kMillisecond);

// zlib's own speed: one crc32 call over the bytes of the file, already in memory.
void BM_ZlibCrc32InMemory(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0)) * kMiB;
    const std::string& bytes = files().bytes();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(size)));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_ZlibCrc32InMemory)->Arg(512)->Unit(benchmark::kMillisecond);

// An upload into an empty slot: the file's CRC-32 text, the target's (missing), then the link.
// Its time follows file_crc32 of the same size; the bytes it adds to the working folder are
// those of the link's text, whatever the size of the file.
void BM_LocalMeterUpload(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0)) * kMiB;
    const std::string file = files().path(size);
    quvenor::client::LocalMeter& client = files().client();
    const std::string link = client.workingdir() + "/" + quvenor::core::files::basename(file);
    for (auto _ : state) {
        state.PauseTiming();
        ::unlink(link.c_str());
        state.ResumeTiming();
        benchmark::DoNotOptimize(client.upload(file));
    }
    struct stat st {};
    ::lstat(link.c_str(), &st);
    state.counters["bytes_added"] = static_cast<double>(st.st_size);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_LocalMeterUpload)->Arg(1)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);

}  // namespace
