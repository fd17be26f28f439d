// Built into every program of the sanitized builds (CMakeLists.txt, QUVENOR_SANITIZE and
// QUVENOR_FUZZ): the sanitizers' runtime reads these options before the environment's
// ASAN_OPTIONS, which can still change them.
//
// intercept_tls_get_addr=0: the runtime of GCC 12 and LLVM 14 takes a thread-local block of a
// library opened at run time that starts 16 bytes past a page boundary for one with the header
// glibc before 2.25 wrote, reads the allocator's own chunk header as that block's address and
// size, and LeakSanitizer's tracer faults on that range at exit ("Tracer caught signal 11"),
// ending the program 1. Whether a block lands there depends on every small allocation before it,
// so it comes and goes with the arguments, the files and the machine. glibc (2.25 and later)
// takes these blocks from malloc and holds them in the thread's vector of blocks, so the leak
// check still reaches them and what they point to through the heap: leak detection, the static
// thread-local blocks, stacks, registers and globals are checked as before (docs/sanitizers.md).
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
