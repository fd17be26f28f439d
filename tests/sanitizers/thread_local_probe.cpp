// Opens the library of argv[1], takes small heap blocks until the next one starts 16 bytes past a
// page boundary, then uses the library's thread-local variable, so that glibc takes its block
// there, and prints that block's address. With "held" the variable keeps the only pointer to a
// block until the end; with "leak" one block is dropped.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMaxBlocks = 4096;
void* blocks[kMaxBlocks];
void* volatile dropped;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    void* library = dlopen(argv[1], RTLD_NOW);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    auto held_address = reinterpret_cast<long* (*)()>(dlsym(library, "held_address"));
    if (held_address == nullptr) return 2;
    // AddressSanitizer's allocator hands out blocks of 8 bytes one after another, 32 bytes apart.
    int taken = 0;
    while (taken < kMaxBlocks) {
        blocks[taken] = std::malloc(8);
        if ((reinterpret_cast<std::uintptr_t>(blocks[taken++]) + 32) % 4096 == 16) break;
    }
    long* held = held_address();
    std::printf("%p\n", static_cast<void*>(held));
    std::fflush(stdout);
    const char* mode = argc > 2 ? argv[2] : "";
    if (std::strcmp(mode, "held") == 0) *held = reinterpret_cast<long>(std::malloc(100));
    if (std::strcmp(mode, "leak") == 0) {
        dropped = std::malloc(200);
        dropped = nullptr;
    }
    for (int i = 0; i < taken; ++i) std::free(blocks[i]);
    return 0;
}
