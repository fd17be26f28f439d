/*
 * Converts between core::Value trees and XML-RPC documents with the xmlrpc-c library. call_xml
 * passes each parameter through to_xmlrpc before it generates the call; response_value parses a
 * reply and either raises its fault or hands the result to from_xmlrpc. Both converters recurse
 * into containers, but they do not mirror each other: structs, nil and 64-bit integers are read
 * from replies and not written into calls.
 */
#include "client/xmlrpc_values.hpp"

#include <xmlrpc-c/base.hpp>
#include <xmlrpc-c/xml.hpp>

#include <limits>

namespace quvenor::client {
namespace {

xmlrpc_c::value to_xmlrpc(const core::Value& v) {
    switch (v.type()) {
        case core::Value::Type::Bool: return xmlrpc_c::value_boolean(v.as_bool());
        case core::Value::Type::Int: {
            const std::int64_t i = v.as_int();
            // The range is checked before the narrowing cast, which would otherwise change the
            // number silently: 2147483647 passes and 2147483648 throws.
            if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max()) {
                throw core::TypeError("int exceeds XML-RPC limits");
            }
            return xmlrpc_c::value_int(static_cast<int>(i));
        }
        case core::Value::Type::Float: return xmlrpc_c::value_double(v.as_float());
        case core::Value::Type::Str: return xmlrpc_c::value_string(v.as_str());
        case core::Value::Type::List: {
            std::vector<xmlrpc_c::value> items;
            // An item that cannot be converted throws at any depth, so a list is converted whole
            // or not at all.
            for (const core::Value& item : v.as_list()) items.push_back(to_xmlrpc(item));
            return xmlrpc_c::value_array(items);
        }
        // None lands here too, so left-out arguments must have been replaced by their defaults
        // before the call is built.
        default: throw core::TypeError(std::string("cannot marshal ") + v.type_name() + " objects");
    }
}

core::Value from_xmlrpc(const xmlrpc_c::value& v) {
    switch (v.type()) {
        case xmlrpc_c::value::TYPE_INT: return core::Value(static_cast<int>(xmlrpc_c::value_int(v)));
        case xmlrpc_c::value::TYPE_I8: return core::Value(static_cast<std::int64_t>(xmlrpc_c::value_i8(v)));
        case xmlrpc_c::value::TYPE_BOOLEAN: return core::Value(static_cast<bool>(xmlrpc_c::value_boolean(v)));
        case xmlrpc_c::value::TYPE_DOUBLE: return core::Value(static_cast<double>(xmlrpc_c::value_double(v)));
        case xmlrpc_c::value::TYPE_STRING: return core::Value(static_cast<std::string>(xmlrpc_c::value_string(v)));
        case xmlrpc_c::value::TYPE_NIL: return core::Value();
        case xmlrpc_c::value::TYPE_ARRAY: {
            core::List items;
            // vectorValueValue returns its vector by value, and the loop keeps that vector alive
            // after the temporary value_array is gone.
            for (const xmlrpc_c::value& item : xmlrpc_c::value_array(v).vectorValueValue()) {
                items.push_back(from_xmlrpc(item));
            }
            return core::Value(std::move(items));
        }
        case xmlrpc_c::value::TYPE_STRUCT: {
            core::Dict members;
            for (const auto& [name, member] : xmlrpc_c::value_struct(v).cvalue()) {
                members.set(core::Value(name), from_xmlrpc(member));
            }
            return core::Value(std::move(members));
        }
        // Reached by the types without a case, such as dates and byte strings; one of them inside
        // an array or struct fails the whole answer.
        default: throw core::TypeError("unsupported XML-RPC answer type");
    }
}

}  // namespace

std::string call_xml(const std::string& method, const std::vector<core::Value>& params) {
    xmlrpc_c::paramList list;
    for (const core::Value& param : params) list.add(to_xmlrpc(param));
    std::string xml;
    xmlrpc_c::xml::generateCall(method, list, &xml);
    return xml;
}

core::Value response_value(const std::string& xml) {
    // Model information can be far larger than the library's default limit of 512 KiB.
    xmlrpc_limit_set(XMLRPC_XML_SIZE_LIMIT_ID, std::size_t{1} << 30);
    xmlrpc_c::rpcOutcome outcome;
    // The size limit belongs to the library as a whole, not to this parse, and has to be raised
    // before the text is read here.
    xmlrpc_c::xml::parseResponse(xml, &outcome);
    // A fault is a well-formed reply, so parsing it succeeds. It must be tested for before
    // getResult, which has no result to give for a fault.
    if (!outcome.succeeded()) {
        const xmlrpc_c::fault fault = outcome.getFault();
        throw Fault(static_cast<int>(fault.getCode()), fault.getDescription());
    }
    return from_xmlrpc(outcome.getResult());
}

}  // namespace quvenor::client
