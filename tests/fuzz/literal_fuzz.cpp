// The literal reader (ast.literal_eval): whatever it accepts, its repr reads back to a value of
// the same repr.
#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quvenor;
    core::Value value;
    try {
        value = core::py::literal_eval(fuzz::text_of(data, size));
    } catch (const core::Error&) {
        return 0;
    }
    const std::string text = core::py::repr(value);
    fuzz::check_equal(core::py::repr(core::py::literal_eval(text)), text, "literal repr . read");
    return 0;
}
