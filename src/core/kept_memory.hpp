// Memory a long computation frees and soon asks for again. By default the C library gives the
// free top of its heaps back to the kernel, and the next allocation there takes fresh pages, a
// page fault each: microseconds a page, more in a virtual machine. While a KeptMemory lives, freed
// memory stays in the heaps for the next allocations (the programs map large blocks on their own,
// which go back as they are freed: engine::settle_environment); at its end the free memory is
// returned to the kernel.
#pragma once

namespace quvenor::core {

class KeptMemory {
public:
    KeptMemory();
    ~KeptMemory();
    KeptMemory(const KeptMemory&) = delete;
    KeptMemory& operator=(const KeptMemory&) = delete;
};

}  // namespace quvenor::core
