// A library with one thread-local variable, opened at run time by thread_local_probe: glibc takes
// its block from the heap on the first use in each thread.
thread_local long held = 0;

extern "C" long* held_address() { return &held; }
