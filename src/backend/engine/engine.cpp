#include "backend/engine/engine.hpp"

#include <dlfcn.h>
#include <link.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "backend/engine/module_api.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/pytext.hpp"

namespace quvenor::engine {

namespace {

constexpr const char* kModuleFile = "libquvenor_engine_module.so";
// Blocks of at least this size are mapped from the kernel and returned to it when freed.
constexpr int LARGE_BLOCK = 4 << 20;

[[noreturn]] void cannot_load(const std::string& why) {
    throw core::Error("ImportError", "the network engine cannot be loaded: " + why);
}

// Opens the module once; a failed load is tried again by the next call.
const ModuleApi& module() {
    static std::mutex mutex;
    static const ModuleApi* api = nullptr;
    std::lock_guard lock(mutex);
    if (api != nullptr) return *api;
    settle_environment();
    const std::string path = module_path();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) cannot_load(::dlerror());
    const auto entry = reinterpret_cast<const ModuleApi* (*)()>(::dlsym(handle, MODULE_ENTRY));
    if (entry == nullptr) cannot_load(path + " has no entry point " + MODULE_ENTRY);
    const ModuleApi* found = entry();
    if (found == nullptr || found->layout != MODULE_API_LAYOUT) cannot_load(path + " is of another build");
    api = found;
    return *api;
}

core::commands::CommandFn module_command(std::string_view name) {
    const ModuleApi& api = module();
    const ModuleCommand* end = api.commands + api.command_count;
    const ModuleCommand* found =
        std::find_if(api.commands, end, [name](const ModuleCommand& c) { return name == c.name; });
    if (found == end) cannot_load(module_path() + " has no command " + core::py::repr_str(std::string(name)));
    return found->run;
}

// The dynamic loader that started this program (its PT_INTERP), or "".
std::string dynamic_loader() {
    std::string loader;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) -> int {
            // The first object reported is the program itself.
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                if (info->dlpi_phdr[i].p_type == PT_INTERP) {
                    *static_cast<std::string*>(data) =
                        reinterpret_cast<const char*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
                }
            }
            return 1;
        },
        &loader);
    return loader;
}

// The loader's listing of the module and the libraries it needs.
std::vector<std::string> module_check_command(const std::string& loader) { return {loader, "--list", module_path()}; }

core::process::Options module_check_options() {
    core::process::Options options;
    options.timeout = std::chrono::seconds(60);
    options.interruptible = true;
    return options;
}

}  // namespace

void settle_environment() {
    static std::once_flag once;
    std::call_once(once, [] {
        ::setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
        // A fixed threshold for blocks mapped straight from the kernel: glibc's own rises to the
        // size of each mapped block freed (up to 32 MiB), after which such blocks stay in the
        // heaps of the threads that freed them, and the tables, trees and columns of one step
        // stay resident beside those of the next.
        ::mallopt(M_MMAP_THRESHOLD, LARGE_BLOCK);
    });
}

void settle_linked_environment(char** argv) {
    const bool chosen = std::getenv("OMP_WAIT_POLICY") != nullptr;
    settle_environment();
    // Returns only when the program cannot start again; it then goes on with what it has.
    if (!chosen) ::execv("/proc/self/exe", argv);
}

int run_in_module(std::string_view name, const std::vector<std::string>& args,
                  core::commands::JobIO& io) {
    return module_command(name)(args, io);
}

std::string module_path() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return module_path_of(error ? std::string() : program.string());
}

std::string module_path_of(const std::string& program) {
    std::error_code error;
    if (!program.empty()) {
        const std::filesystem::path beside = std::filesystem::path(program).parent_path() / kModuleFile;
        if (std::filesystem::exists(beside, error)) return beside.string();
    }
    return std::string(QUVENOR_ENGINE_DIR) + "/" + kModuleFile;
}

void start_module_check() {
    const std::string loader = dynamic_loader();
    if (!loader.empty()) core::process::prefetch(module_check_command(loader), module_check_options());
}

bool module_loadable() {
    if (module_loaded()) return true;
    const std::string loader = dynamic_loader();
    if (loader.empty()) return false;
    const std::string asked = "the network engine check " + loader + " --list " + module_path();
    core::process::Result result;
    try {
        result = core::process::run_prefetched(module_check_command(loader), module_check_options());
    } catch (const core::FileNotFoundError&) {
        return false;
    } catch (const core::OSError& e) {
        throw core::OSError(e.kind(), e.error_number(), std::string(e.what()) + " (" + asked + " could not start)");
    }
    if (result.ok()) return true;
    if (result.timed_out) throw core::TimeoutError(ETIMEDOUT, asked + " did not end in time");
    if (result.signaled) throw core::RuntimeError(asked + " was ended by signal " + std::to_string(result.signal));
    // A file that is not there is a missing library; a library that cannot be mapped (an
    // address-space limit) or any other refusal of the loader is a failed check.
    if (result.err.find("No such file or directory") != std::string::npos) return false;
    std::string said = result.err;
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    throw core::RuntimeError(asked + " failed: " + said.substr(said.rfind('\n') == std::string::npos ? 0 : said.rfind('\n') + 1));
}

bool module_loaded() {
    // The objects of the process as the loader lists them; no file is opened for the question.
    bool loaded = false;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) -> int {
            const bool module = info->dlpi_name != nullptr && core::files::basename(info->dlpi_name) == kModuleFile;
            *static_cast<bool*>(data) |= module;
            return module ? 1 : 0;
        },
        &loaded);
    return loaded;
}

bool cuda_available() {
#if QUVENOR_TORCH_CUDA
    return module().cuda_available();
#else
    return false;
#endif
}

std::vector<double> network_predictions(const std::string& model_file, const std::vector<double>& rows,
                                        std::size_t width) {
    return module().network_predictions(model_file, rows, width);
}

}  // namespace quvenor::engine
