#include "frontend/driver/program_file.hpp"

#include <sys/stat.h>

#include "core/files.hpp"

namespace quvenor::frontend::driver {

namespace {

// The process's umask; reading it means setting it, so it is put back at once. The driver's
// thread is the only one creating files while a program is written.
unsigned current_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<unsigned>(mask);
}

}  // namespace

void write_program_file(const std::string& path, std::string_view text) {
    core::files::AtomicWriter out(path, 0666U & ~current_umask());
    out.write(text);
    out.write("\n");
    out.commit();
}

}  // namespace quvenor::frontend::driver
