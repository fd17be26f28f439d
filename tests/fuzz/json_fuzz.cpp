// The JSON reader: whatever it accepts, json.dumps' form of it reads back to the same document.
#include "core/errors.hpp"
#include "core/json.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quvenor;
    core::Value document;
    try {
        document = core::json::parse(fuzz::text_of(data, size));
    } catch (const core::Error&) {
        return 0;
    }
    const std::string text = core::json::dumps(document);
    fuzz::check_equal(core::json::dumps(core::json::parse(text)), text, "json dumps . parse");
    const std::string indented = core::json::dumps(document, 2);
    fuzz::check_equal(core::json::dumps(core::json::parse(indented)), text, "json dumps . parse, indent 2");
    return 0;
}
