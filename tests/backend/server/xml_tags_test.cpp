// The elements the server counts in a request before the XML-RPC library reads it: tags, not
// what comments, CDATA sections, processing instructions or attribute values hold.
#include "backend/server/xml_tags.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quvenor::server {
namespace {

TEST(XmlTags, CountsTheElementsOfARequest) {
    const struct {
        std::string xml;
        std::size_t elements;
    } cases[] = {
        {"<?xml version='1.0'?><methodCall><methodName>a</methodName><params/></methodCall>", 3},
        {"<a><value/><value></value><value >x</value ></a>", 4},
        {"<a><!-- <value/> --><![CDATA[<value/>]]><?pi <value/> ?></a>", 1},
        {"<a b='>' c=\"<value/>\"><value/></a>", 2},
        {"<a><value/><value", 2},     // the walk stops at a tag without its end
        {"<a><value/><!-- <b/>", 2},  // or a comment without its end
    };
    for (const auto& c : cases) EXPECT_EQ(count_elements(c.xml), c.elements) << c.xml;
}

}  // namespace
}  // namespace quvenor::server
