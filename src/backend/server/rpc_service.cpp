#include "backend/server/rpc_service.hpp"

#include <xmlrpc-c/base.hpp>
#include <xmlrpc-c/registry.hpp>
#include <xmlrpc-c/xml.hpp>

#include <exception>
#include <optional>
#include <string_view>

#include "backend/server/document_type.hpp"
#include "backend/server/exact_doubles.hpp"
#include "core/errors.hpp"

namespace quvenor::server {

namespace {

// How a parameter is taken from the call.
enum class Kind {
    Text,     // a string
    Number,   // an int, a double or a string (checked by the operation); a boolean is refused there
    Truth,    // a boolean or an int (the operation refuses anything else)
    Numbers,  // an array of Numbers
};

struct Param {
    std::string_view name;
    Kind kind;
    bool has_default = false;
};

std::string python_type(const xmlrpc_c::value& v) {
    switch (v.type()) {
        case xmlrpc_c::value::TYPE_INT:
        case xmlrpc_c::value::TYPE_I8: return "int";
        case xmlrpc_c::value::TYPE_BOOLEAN: return "bool";
        case xmlrpc_c::value::TYPE_DOUBLE: return "float";
        case xmlrpc_c::value::TYPE_STRING: return "str";
        case xmlrpc_c::value::TYPE_BYTESTRING: return "bytes";
        case xmlrpc_c::value::TYPE_ARRAY: return "list";
        case xmlrpc_c::value::TYPE_STRUCT: return "dict";
        case xmlrpc_c::value::TYPE_DATETIME: return "datetime";
        case xmlrpc_c::value::TYPE_NIL: return "NoneType";
        default: return "object";
    }
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'", as Python lists missing arguments.
std::string quoted_names(const std::vector<std::string_view>& names) {
    std::string s;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) s += names.size() == 2 ? " and " : i + 1 == names.size() ? ", and " : ", ";
        s += "'" + std::string(names[i]) + "'";
    }
    return s;
}

// The arguments of one call, checked against the method's parameters.
class Args {
public:
    Args(std::string_view method, const std::vector<Param>& params, const xmlrpc_c::paramList& list)
        : method_(method), params_(params) {
        std::size_t required = 0;
        while (required < params.size() && !params[required].has_default) ++required;
        const std::size_t given = list.size();
        if (given < required) {
            std::vector<std::string_view> missing;
            for (std::size_t i = given; i < required; ++i) missing.push_back(params[i].name);
            throw core::TypeError(std::string(method) + "() missing " + std::to_string(missing.size()) + " required positional argument" +
                                  (missing.size() == 1 ? "" : "s") + ": " + quoted_names(missing));
        }
        if (given > params.size()) {
            const std::string takes = required == params.size()
                                          ? std::to_string(required)
                                          : "from " + std::to_string(required) + " to " + std::to_string(params.size());
            throw core::TypeError(std::string(method) + "() takes " + takes + " positional argument" +
                                  (params.size() == 1 && required == 1 ? "" : "s") + " but " + std::to_string(given) +
                                  (given == 1 ? " was" : " were") + " given");
        }
        for (std::size_t i = 0; i < given; ++i) values_.push_back(list[static_cast<unsigned>(i)]);
        for (std::size_t i = 0; i < given; ++i) check(i, values_[i]);
    }

    std::string text(std::size_t i) const { return xmlrpc_c::value_string(values_.at(i)); }
    std::optional<std::string> optional_text(std::size_t i) const {
        return i < values_.size() ? std::optional(text(i)) : std::nullopt;
    }
    jobs::NumArg number(std::size_t i) const { return i < values_.size() ? number_of(values_[i]) : jobs::NumArg(); }
    jobs::Truth truth(std::size_t i) const {
        if (i >= values_.size()) return {};
        const xmlrpc_c::value& v = values_[i];
        switch (v.type()) {
            case xmlrpc_c::value::TYPE_BOOLEAN: return static_cast<bool>(xmlrpc_c::value_boolean(v));
            case xmlrpc_c::value::TYPE_INT:
            case xmlrpc_c::value::TYPE_I8: return jobs::Truth::arrived(integer_of(v));
            case xmlrpc_c::value::TYPE_DOUBLE: return jobs::Truth::arrived(static_cast<double>(xmlrpc_c::value_double(v)));
            default: return jobs::Truth::arrived(std::string(xmlrpc_c::value_string(v)));
        }
    }
    std::vector<jobs::NumArg> numbers(std::size_t i) const {
        std::vector<jobs::NumArg> items;
        if (i < values_.size()) {
            for (const auto& v : xmlrpc_c::value_array(values_[i]).vectorValueValue()) items.push_back(number_of(v));
        }
        return items;
    }

private:
    static std::int64_t integer_of(const xmlrpc_c::value& v) {
        if (v.type() == xmlrpc_c::value::TYPE_I8) return static_cast<xmlrpc_int64>(xmlrpc_c::value_i8(v));
        return static_cast<int>(xmlrpc_c::value_int(v));
    }
    static jobs::NumArg number_of(const xmlrpc_c::value& v) {
        switch (v.type()) {
            case xmlrpc_c::value::TYPE_INT:
            case xmlrpc_c::value::TYPE_I8: return integer_of(v);
            case xmlrpc_c::value::TYPE_DOUBLE: return static_cast<double>(xmlrpc_c::value_double(v));
            case xmlrpc_c::value::TYPE_BOOLEAN: return jobs::NumArg::arrived(static_cast<bool>(xmlrpc_c::value_boolean(v)));
            default: return std::string(xmlrpc_c::value_string(v));
        }
    }
    static bool is_scalar_for(Kind kind, const xmlrpc_c::value& v) {
        const auto t = v.type();
        if (kind == Kind::Text) return t == xmlrpc_c::value::TYPE_STRING;
        return t == xmlrpc_c::value::TYPE_INT || t == xmlrpc_c::value::TYPE_I8 || t == xmlrpc_c::value::TYPE_DOUBLE ||
               t == xmlrpc_c::value::TYPE_STRING || t == xmlrpc_c::value::TYPE_BOOLEAN;
    }
    void check(std::size_t i, const xmlrpc_c::value& v) const {
        const Param& param = params_[i];
        const auto refuse = [&](std::string_view expected, const xmlrpc_c::value& got) {
            throw core::TypeError(std::string(method_) + "() argument '" + std::string(param.name) + "' must be " +
                                  std::string(expected) + ", not " + python_type(got));
        };
        switch (param.kind) {
            case Kind::Text:
                if (!is_scalar_for(Kind::Text, v)) refuse("str", v);
                break;
            case Kind::Number:
            case Kind::Truth:
                if (!is_scalar_for(param.kind, v)) refuse(param.kind == Kind::Number ? "a number" : "a truth value", v);
                break;
            case Kind::Numbers:
                if (v.type() != xmlrpc_c::value::TYPE_ARRAY) refuse("a list", v);
                for (const auto& item : xmlrpc_c::value_array(v).vectorValueValue()) {
                    if (!is_scalar_for(Kind::Number, item)) refuse("a list of numbers", item);
                }
                break;
        }
    }

    std::string_view method_;
    const std::vector<Param>& params_;
    std::vector<xmlrpc_c::value> values_;
};

using B = jobs::Backend;
using V = xmlrpc_c::value;
using Call = V (*)(B&, const Args&);

struct Method {
    std::string_view name;
    std::vector<Param> params;
    Call call;
};

Param text(std::string_view name) { return {name, Kind::Text}; }
Param optional_text(std::string_view name) { return {name, Kind::Text, true}; }
Param number(std::string_view name, bool has_default = true) { return {name, Kind::Number, has_default}; }
Param truth(std::string_view name) { return {name, Kind::Truth, true}; }
V str(const std::string& s) { return xmlrpc_c::value_string(s); }
V boolean(bool b) { return xmlrpc_c::value_boolean(b); }

// The remote methods in registration order; each takes its arguments in the operation's order.
const std::vector<Method>& methods() {
    static const std::vector<Method> table = {
        {"about", {}, [](B& b, const Args&) { return str(b.about()); }},
        {"version", {}, [](B& b, const Args&) -> V { return xmlrpc_c::value_double(b.version()); }},
        {"capacity", {text("token"), text("filename"), truth("json")},
         [](B& b, const Args& a) { return str(b.capacity(a.text(0), a.text(1), a.truth(2))); }},
        {"printModel", {text("token"), text("filename")},
         [](B& b, const Args& a) { return str(b.printModel(a.text(0), a.text(1))); }},
        {"modelmeter", {text("token"), text("filename"), truth("json")},
         [](B& b, const Args& a) { return str(b.modelmeter(a.text(0), a.text(1), a.truth(2))); }},
        {"systemmeter",
         {text("token"), text("pythonpredictor"), text("ptmodel"), text("datafile"), truth("json"), number("optimize_class")},
         [](B& b, const Args& a) {
             return str(b.systemmeter(a.text(0), a.text(1), a.text(2), a.text(3), a.truth(4), a.number(5)));
         }},
        {"estimateBuildTime", {text("token"), text("trainfile"), text("valfile"), number("rigor"), truth("json")},
         [](B& b, const Args& a) {
             return str(b.estimateBuildTime(a.text(0), a.text(1), a.text(2), a.number(3), a.truth(4)));
         }},
        {"estimatePrimingTime", {text("token"), text("modelfile"), text("trainfile"), text("valfile"), truth("json")},
         [](B& b, const Args& a) {
             return str(b.estimatePrimingTime(a.text(0), a.text(1), a.text(2), a.text(3), a.truth(4)));
         }},
        {"splittrainval",
         {text("token"), text("filename"), text("trainfile"), text("valfile"), truth("riskoverfit"), truth("cleanfile"),
          number("forcesplit")},
         [](B& b, const Args& a) {
             return boolean(b.splittrainval(a.text(0), a.text(1), a.text(2), a.text(3), a.truth(4), a.truth(5), a.number(6)));
         }},
        {"buildModel", {text("token"), text("trainfile"), text("valfile"), text("modelfile"), number("rigor"), truth("balance")},
         [](B& b, const Args& a) {
             return boolean(b.buildModel(a.text(0), a.text(1), a.text(2), a.text(3), a.number(4), a.truth(5)));
         }},
        {"buildMEModel",
         {text("token"), text("trainfile"), text("valfile"), text("modelfile"), number("target"), truth("w_rand"), truth("w_z")},
         [](B& b, const Args& a) {
             return boolean(b.buildMEModel(a.text(0), a.text(1), a.text(2), a.text(3), a.number(4), a.truth(5), a.truth(6)));
         }},
        {"primeModel",
         {text("token"), text("trainfile"), text("valfile"), text("modelfile"), number("target", false),
          number("favor_class"), truth("balance")},
         [](B& b, const Args& a) {
             return boolean(b.primeModel(a.text(0), a.text(1), a.text(2), a.text(3), a.number(4), a.number(5), a.truth(6)));
         }},
        {"toPythonPredictor", {text("token"), text("oktfile"), truth("turbo")},
         [](B& b, const Args& a) { return str(b.toPythonPredictor(a.text(0), a.text(1), a.truth(2))); }},
        {"getONNXModel", {text("token"), text("modelfile"), text("onnxfile")},
         [](B& b, const Args& a) { return str(b.getONNXModel(a.text(0), a.text(1), a.text(2))); }},
        {"estimateRigorTime",
         {text("token"), optional_text("trainfile"), optional_text("valfile"), number("rigor"), truth("json")},
         [](B& b, const Args& a) {
             return str(b.estimateRigorTime(a.text(0), a.optional_text(1), a.optional_text(2), a.number(3), a.truth(4)));
         }},
        {"rigorRun",
         {text("token"), text("modelfile"), text("cleanfile"), number("rigor"), number("optimize_class"), truth("balance"),
          number("forcesplit")},
         [](B& b, const Args& a) {
             return boolean(b.rigorRun(a.text(0), a.text(1), a.text(2), a.number(3), a.number(4), a.truth(5), a.number(6)));
         }},
        {"biasmeter", {text("token"), text("pythonpredictor"), text("ptmodel"), text("datafile"), truth("json")},
         [](B& b, const Args& a) { return str(b.biasmeter(a.text(0), a.text(1), a.text(2), a.text(3), a.truth(4))); }},
        {"attributeRank",
         {text("token"), text("filename"), truth("json"), truth("just_rank"), number("k"), number("optimize_class"),
          {"col_idxs_to_keep", Kind::Numbers, true}},
         [](B& b, const Args& a) {
             return str(b.attributeRank(a.text(0), a.text(1), a.truth(2), a.truth(3), a.number(4), a.number(5), a.numbers(6)));
         }},
        {"isBusy", {}, [](B& b, const Args&) { return boolean(b.isBusy()); }},
        {"buildXGBModel", {text("token"), text("trainfile"), text("valfile"), text("modelfile")},
         [](B& b, const Args& a) { return boolean(b.buildXGBModel(a.text(0), a.text(1), a.text(2), a.text(3))); }},
        {"get_model_info", {text("token"), text("oktfile")},
         [](B& b, const Args& a) { return str(b.get_model_info(a.text(0), a.text(1))); }},
    };
    return table;
}

constexpr auto kFaultCode = static_cast<xmlrpc_c::fault::code_t>(1);

// A fault as the front end reads it: "<class 'Kind'>:message".
xmlrpc_c::fault fault_of(const std::string& kind, const std::string& message) {
    return xmlrpc_c::fault("<class '" + kind + "'>:" + message, kFaultCode);
}

std::string response_of(const xmlrpc_c::fault& fault) {
    std::string xml;
    xmlrpc_c::xml::generateResponse(xmlrpc_c::rpcOutcome(fault), &xml);
    return xml;
}

class RemoteMethod : public xmlrpc_c::method {
public:
    RemoteMethod(const Method& method, B& backend) : method_(method), backend_(backend) {}

    void execute(const xmlrpc_c::paramList& list, xmlrpc_c::value* result) override {
        try {
            *result = method_.call(backend_, Args(method_.name, method_.params, list));
        } catch (...) {
            const core::ErrorInfo info = core::describe(std::current_exception());
            throw fault_of(info.kind, info.message);
        }
    }

private:
    const Method& method_;
    B& backend_;
};

}  // namespace

struct RpcService::Impl {
    xmlrpc_c::registry registry;
};

RpcService::RpcService(jobs::Backend& backend) : impl_(std::make_unique<Impl>()) {
    // Requests are up to 1 MiB, as the transport allows.
    xmlrpc_limit_set(XMLRPC_XML_SIZE_LIMIT_ID, std::size_t{1} << 20);
    impl_->registry.disableIntrospection();
    for (const Method& method : methods()) {
        impl_->registry.addMethod(std::string(method.name), xmlrpc_c::methodPtr(new RemoteMethod(method, backend)));
    }
}

RpcService::~RpcService() = default;

std::string RpcService::handle(const std::string& request_xml) const {
    // The transport refuses these first; no parser is given one.
    if (holds_document_type(request_xml)) {
        return response_of(fault_of("ValueError", "the request holds a document type declaration"));
    }
    try {
        const std::string call_xml = exact_doubles(request_xml);
        std::string name;
        bool parsed = true;
        try {
            xmlrpc_c::paramList params;
            xmlrpc_c::xml::parseCall(call_xml, &name, &params);
        } catch (const std::exception&) {
            parsed = false;  // the registry answers with its parse fault
        }
        if (parsed) {
            bool known = false;
            for (const Method& method : methods()) known = known || method.name == name;
            if (!known) return response_of(fault_of("Exception", "method \"" + name + "\" is not supported"));
        }
        std::string response;
        impl_->registry.processCall(call_xml, &response);
        return response;
    } catch (...) {
        const core::ErrorInfo info = core::describe(std::current_exception());
        return response_of(fault_of(info.kind, info.message));
    }
}

std::vector<std::string> RpcService::method_names() {
    std::vector<std::string> names;
    for (const Method& method : methods()) names.emplace_back(method.name);
    return names;
}

}  // namespace quvenor::server
