// The cleaner's field conversion: both of its forms give the same text, and that text is always a
// number that float() reads.
#include "backend/cleaning/field.hpp"
#include "core/pytext.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quvenor;
    const std::string_view field = fuzz::text_of(data, size);
    const std::string converted = cleaning::convert_field(field);
    std::string appended = "x,";
    cleaning::append_converted_field(appended, field);
    fuzz::check_equal(appended, "x," + converted, "append_converted_field against convert_field");
    double number = 0;
    if (!core::py::try_parse_float(converted, number)) fuzz::check_equal(converted, "a text float() reads", "convert_field");
    return 0;
}
