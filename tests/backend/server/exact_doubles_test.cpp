// The <double> texts of a request, rewritten and then read by the XML-RPC library, against
// Python's float() of the same texts.
#include "backend/server/exact_doubles.hpp"

#include <gtest/gtest.h>

#include <xmlrpc-c/base.hpp>
#include <xmlrpc-c/xml.hpp>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/pytext.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::server {
namespace {

std::string call_of(const std::string& params) {
    return "<?xml version='1.0'?>\n<methodCall><methodName>m</methodName><params>" + params + "</params></methodCall>";
}

// float.hex() of a double; "fault" when the library refused the request.
std::string hex(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    if (x == 0.0) return std::signbit(x) ? "-0x0.0p+0" : "0x0.0p+0";
    char text[64];
    std::snprintf(text, sizeof text, "%.13a", x);
    return text;
}

// Each double of the call as float.hex() writes it, one a line.
std::string read_doubles(const std::string& xml) {
    std::string name;
    xmlrpc_c::paramList params;
    try {
        xmlrpc_c::xml::parseCall(exact_doubles(xml), &name, &params);
    } catch (const std::exception&) {
        return "fault\n";
    }
    std::string out;
    for (unsigned i = 0; i < params.size(); ++i) {
        const xmlrpc_c::value v = params[i];
        if (v.type() == xmlrpc_c::value::TYPE_DOUBLE) out += hex(xmlrpc_c::value_double(v)) + "\n";
        if (v.type() == xmlrpc_c::value::TYPE_ARRAY) {
            for (const auto& item : xmlrpc_c::value_array(v).vectorValueValue()) {
                out += hex(xmlrpc_c::value_double(item)) + "\n";
            }
        }
        if (v.type() == xmlrpc_c::value::TYPE_STRING) out += std::string(xmlrpc_c::value_string(v)) + "\n";
    }
    return out;
}

TEST(ExactDoubles, TextsReadAsPythonsFloat) {
    const std::vector<std::string> texts = {
        "0.95", "0.3", "0.875", "0.05", "0.1", "1e-300", "5e-324", "1.7976931348623157e308", "-0.0",
        "123456789.125", "2.2250738585072011e-308", "4.9406564584124654e-324", "1e-400", "-1e-400", "1e400",
        "0.30000000000000004", "9007199254740993", "1_000.5", " 2.5\n", "+.5", "5.", "1E5", "-inf", "Infinity",
        "nan", "123456789012345678901234567890"};
    std::string params, script = "import math\nfor t in [";
    for (const auto& t : texts) {
        params += "<param><value><double>" + t + "</double></value></param>";
        script += core::py::repr_str(t) + ", ";
    }
    script += "]:\n    x = float(t)\n    print('nan' if math.isnan(x) else x.hex())\n";
    EXPECT_EQ(read_doubles(call_of(params)), testing::python(script));
}

TEST(ExactDoubles, OnlyDoubleElementsChange) {
    struct Case {
        std::string params, doubles;
    } cases[] = {
        // In an array, beside other values, with blanks in the tags.
        {"<param><value><array><data><value><double >0.3</double ></value><value><double>0.1</double></value>"
         "</data></array></value></param>",
         "0x1.3333333333333p-2\n0x1.999999999999ap-4\n"},
        // A comment and a CDATA section hold look-alikes that stay as they are.
        {"<!-- <double>0.3</double> --><param><value><string><![CDATA[<double>0.3</double>]]></string></value></param>",
         "<double>0.3</double>\n"},
        {"<param><value><string>a&lt;double&gt;0.3&lt;/double&gt;</string></value></param>",
         "a<double>0.3</double>\n"},
        // A character reference, a child element or a text float() refuses: the library's own reading.
        {"<param><value><double>&#48;.5</double></value></param>", "0x1.0000000000000p-1\n"},
        {"<param><value><double>abc</double></value></param>", "fault\n"},
        {"<param><value><double></double></value></param>", "fault\n"},
        {"<param><value><double/></value></param>", "fault\n"},
        {"<param><value><doubles>0.3</doubles></value></param>", "fault\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_doubles(call_of(c.params)), c.doubles) << c.params;

    // A document type declaration, and a request cut short, reach the reader unchanged.
    const std::string unchanged[] = {
        "<!DOCTYPE m [<!ENTITY a \"0.3\">]><methodCall><params><param><value><double>0.3</double></value></param>"
        "</params></methodCall>",
        "<methodCall><params><param><value><double>0.3</double", "<methodCall><!-- <double>0.3</double>"};
    for (const std::string& xml : unchanged) {
        EXPECT_EQ(exact_doubles(xml), xml);
    }
}

}  // namespace
}  // namespace quvenor::server
