/*
 * Answers XML-RPC requests from one table of methods, made of a few backend queries and a row for
 * each job operation. A request passes the document type check and the element count, waits for
 * its share of the element budget, has its doubles rewritten and is parsed once to learn whether
 * its method is known. The registry then parses it again and runs the matching RemoteMethod, which
 * checks the arguments against the method's parameters before the backend is called. Exceptions
 * from those checks and from the backend become faults in the form the front end reads.
 */
#include "backend/server/rpc_service.hpp"

#include <malloc.h>
#include <xmlrpc-c/base.hpp>
#include <xmlrpc-c/registry.hpp>
#include <xmlrpc-c/xml.hpp>

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "backend/server/document_type.hpp"
#include "backend/server/exact_doubles.hpp"
#include "backend/server/xml_tags.hpp"
#include "core/errors.hpp"
#include "core/pycall.hpp"

namespace quvenor::server {

namespace {

// The most elements (tags) one request may hold, a build setting, and the most that the requests
// read at the same time hold together.
constexpr std::size_t kMaxElements = QUVENOR_RPC_MAX_ELEMENTS;
// This must not fall below kMaxElements, or a request that passes the limit for one request could
// wait forever. At twice the limit, two requests of the greatest size run together and a third
// waits for one of them to end.
constexpr std::size_t kElementsAtOnce = 2 * kMaxElements;
constexpr std::size_t kLargeRequest = kMaxElements / 10;

using jobs::Parameter;
using jobs::ParamKind;

// Both integer widths are "int", since Python has a single integer type. The names end up in the
// messages of Args::check.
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

// The arguments of one call, checked against the method's parameters.
class Args {
public:
    Args(std::string_view method, const std::vector<Parameter>& params, const xmlrpc_c::paramList& list)
        : method_(method), params_(params) {
        // Counts the leading parameters without a fallback. With a token, one plain parameter and
        // one with a fallback, `required` is 2 and up to 3 arguments are taken; a call that sends
        // only the token is refused with the name of the second.
        std::size_t required = 0;
        while (required < params.size() && !params[required].fallback) ++required;
        const std::size_t given = list.size();
        if (given < required) {
            std::vector<std::string> missing;
            for (std::size_t i = given; i < required; ++i) missing.emplace_back(params[i].name);
            throw core::TypeError(core::py::missing_positional(method, missing));
        }
        if (given > params.size()) throw core::TypeError(core::py::too_many_positional(method, required, params.size(), given));
        for (std::size_t i = 0; i < given; ++i) values_.push_back(list[static_cast<unsigned>(i)]);
        // Types are checked after the counts, so a call that is wrong in both ways reports the
        // count. Once the constructor returns, the conversions below can rely on the type of each
        // value.
        for (std::size_t i = 0; i < given; ++i) check(i, values_[i]);
    }

    std::string text(std::size_t i) const { return xmlrpc_c::value_string(values_.at(i)); }
    // The argument at `i` as the operations take it; left out when the caller did not send it.
    jobs::Argument argument(std::size_t i) const {
        // Fewer arguments than parameters is normal here, as the constructor lets those with a
        // fallback be missing.
        if (i >= values_.size()) return {};
        const xmlrpc_c::value& v = values_[i];
        switch (params_[i].kind) {
            case ParamKind::Text: return text(i);
            case ParamKind::Number: return number_of(v);
            case ParamKind::Truth: return truth_of(v);
            case ParamKind::Numbers: {
                std::vector<jobs::NumArg> items;
                for (const auto& item : xmlrpc_c::value_array(v).vectorValueValue()) items.push_back(number_of(item));
                return items;
            }
        }
        return {};
    }

private:
    static std::int64_t integer_of(const xmlrpc_c::value& v) {
        if (v.type() == xmlrpc_c::value::TYPE_I8) return static_cast<xmlrpc_int64>(xmlrpc_c::value_i8(v));
        return static_cast<int>(xmlrpc_c::value_int(v));
    }
    // Has no case for arrays or structs, because check() has refused them by now; what reaches the
    // default is a string, passed on as text without being parsed. A boolean goes through
    // `arrived`, which keeps it apart from a number that was sent as one.
    static jobs::NumArg number_of(const xmlrpc_c::value& v) {
        switch (v.type()) {
            case xmlrpc_c::value::TYPE_INT:
            case xmlrpc_c::value::TYPE_I8: return integer_of(v);
            case xmlrpc_c::value::TYPE_DOUBLE: return static_cast<double>(xmlrpc_c::value_double(v));
            case xmlrpc_c::value::TYPE_BOOLEAN: return jobs::NumArg::arrived(static_cast<bool>(xmlrpc_c::value_boolean(v)));
            default: return std::string(xmlrpc_c::value_string(v));
        }
    }
    // The mirror of number_of: here a boolean is the plain case, and numbers and texts go through
    // `arrived`.
    static jobs::Truth truth_of(const xmlrpc_c::value& v) {
        switch (v.type()) {
            case xmlrpc_c::value::TYPE_BOOLEAN: return static_cast<bool>(xmlrpc_c::value_boolean(v));
            case xmlrpc_c::value::TYPE_INT:
            case xmlrpc_c::value::TYPE_I8: return jobs::Truth::arrived(integer_of(v));
            case xmlrpc_c::value::TYPE_DOUBLE: return jobs::Truth::arrived(static_cast<double>(xmlrpc_c::value_double(v)));
            default: return jobs::Truth::arrived(std::string(xmlrpc_c::value_string(v)));
        }
    }
    // Number and Truth accept the same types, so a number may come as text or as a boolean. Text
    // is strict and takes a string alone. Lists are not asked about here; check() passes their
    // items as Number.
    static bool is_scalar_for(ParamKind kind, const xmlrpc_c::value& v) {
        const auto t = v.type();
        if (kind == ParamKind::Text) return t == xmlrpc_c::value::TYPE_STRING;
        return t == xmlrpc_c::value::TYPE_INT || t == xmlrpc_c::value::TYPE_I8 || t == xmlrpc_c::value::TYPE_DOUBLE ||
               t == xmlrpc_c::value::TYPE_STRING || t == xmlrpc_c::value::TYPE_BOOLEAN;
    }
    void check(std::size_t i, const xmlrpc_c::value& v) const {
        const Parameter& param = params_[i];
        // Throws on each call, so the breaks in the switch below are reached by accepted values
        // alone. A list sent for a Number parameter x gives "method() argument 'x' must be a
        // number, not list".
        const auto refuse = [&](std::string_view expected, const xmlrpc_c::value& got) {
            throw core::TypeError(std::string(method_) + "() argument '" + std::string(param.name) + "' must be " +
                                  std::string(expected) + ", not " + python_type(got));
        };
        switch (param.kind) {
            case ParamKind::Text:
                if (!is_scalar_for(ParamKind::Text, v)) refuse("str", v);
                break;
            case ParamKind::Number:
            case ParamKind::Truth:
                if (!is_scalar_for(param.kind, v)) refuse(param.kind == ParamKind::Number ? "a number" : "a truth value", v);
                break;
            case ParamKind::Numbers:
                if (v.type() != xmlrpc_c::value::TYPE_ARRAY) refuse("a list", v);
                // An empty list passes. For a wrong item the message names the type of that item,
                // not of the list.
                for (const auto& item : xmlrpc_c::value_array(v).vectorValueValue()) {
                    if (!is_scalar_for(ParamKind::Number, item)) refuse("a list of numbers", item);
                }
                break;
        }
    }

    // The name and the parameters are borrowed, so they have to outlive this object; the callers
    // pass those of a row in the static method table.
    std::string_view method_;
    const std::vector<Parameter>& params_;
    std::vector<xmlrpc_c::value> values_;
};

using B = jobs::Backend;
using V = xmlrpc_c::value;

// The answer of lastJob, whose values are texts and truth values.
V last_job_struct(const core::Value& answer) {
    std::map<std::string, V> members;
    for (const auto& [key, value] : answer.as_dict()) {
        members.emplace(key.as_str(), value.is_bool() ? V(xmlrpc_c::value_boolean(value.as_bool()))
                                                      : V(xmlrpc_c::value_string(value.as_str())));
    }
    return xmlrpc_c::value_struct(members);
}

// A row sets one of `query`, `user_query` and `operation`. call() tries them in that order and
// dereferences `operation` without a test, so a new row must not leave all three null.
struct Method {
    std::string_view name;
    std::vector<Parameter> params;
    // A query of the backend's state, one of the token's user, or else the row of a job operation.
    V (*query)(B&) = nullptr;
    const jobs::Operation* operation = nullptr;
    V (*user_query)(B&, const std::string& token) = nullptr;

    // The operation's arguments of a call, those after the session token.
    std::vector<jobs::Argument> arguments(const Args& args) const {
        std::vector<jobs::Argument> given;
        // Starts at 1 because parameter 0 is the token, and runs to the number of parameters, not
        // of arguments sent. Omitted ones thus become empty entries and the positions still match
        // the operation's row.
        for (std::size_t i = 1; i < params.size(); ++i) given.push_back(args.argument(i));
        return given;
    }

    V call(B& backend, const Args& args) const {
        if (query) return query(backend);
        if (user_query) return user_query(backend, args.text(0));
        const core::Value answer = backend.perform(*operation, args.text(0), arguments(args));
        // Only texts keep their value; an answer of another type reaches the caller as its truth
        // value.
        if (answer.is_str()) return xmlrpc_c::value_string(answer.as_str());
        return xmlrpc_c::value_boolean(answer.truthy());
    }
};

// The remote methods: the four queries, then one per operation row, each taking the session token
// first and then the row's parameters in order.
const std::vector<Method>& methods() {
    // Built on first use and not changed afterwards, so the addresses of its rows stay valid for
    // the RemoteMethod objects that refer to them.
    static const std::vector<Method> table = [] {
        std::vector<Method> rows = {
            {"about", {}, [](B& b) -> V { return xmlrpc_c::value_string(b.about()); }},
            {"version", {}, [](B& b) -> V { return xmlrpc_c::value_double(b.version()); }},
            {"isBusy", {}, [](B& b) -> V { return xmlrpc_c::value_boolean(b.isBusy()); }},
            {"lastJob", {{"token", ParamKind::Text, std::nullopt}}, nullptr, nullptr,
             [](B& b, const std::string& token) -> V { return last_job_struct(b.lastJob(token)); }},
        };
        for (const jobs::Operation* op : jobs::operations()) {
            std::vector<Parameter> params{{"token", ParamKind::Text, std::nullopt}};
            params.insert(params.end(), op->params.begin(), op->params.end());
            rows.push_back({op->name, std::move(params), nullptr, op});
        }
        return rows;
    }();
    return table;
}

// Shared by the faults built here; the kind of error is told by the fault's text, not by its code.
constexpr auto kFaultCode = static_cast<xmlrpc_c::fault::code_t>(1);

// A fault as the front end reads it: "<class 'Kind'>:message".
xmlrpc_c::fault fault_of(const std::string& kind, const std::string& message) {
    return xmlrpc_c::fault("<class '" + kind + "'>:" + message, kFaultCode);
}

// Writes a whole response document, for requests that are answered without the registry.
std::string response_of(const xmlrpc_c::fault& fault) {
    std::string xml;
    xmlrpc_c::xml::generateResponse(xmlrpc_c::rpcOutcome(fault), &xml);
    return xml;
}

// Joins one table row to the registry. It holds references only, so the backend has to live as
// long as the service.
class RemoteMethod : public xmlrpc_c::method {
public:
    RemoteMethod(const Method& method, B& backend) : method_(method), backend_(backend) {}

    void execute(const xmlrpc_c::paramList& list, xmlrpc_c::value* result) override {
        try {
            *result = method_.call(backend_, Args(method_.name, method_.params, list));
        } catch (...) {
            // A fault is the exception from which the library takes the code and text of its
            // response, so whatever the argument checks or the backend throw is turned into one.
            const core::ErrorInfo info = core::describe(std::current_exception());
            throw fault_of(info.kind, info.message);
        }
    }

private:
    const Method& method_;
    B& backend_;
};

// The elements of the requests being read and served at the same time: a request waits until
// its elements fit beside those of the others. The pages of a large request's trees go back to
// the system when it ends; else each worker's heap would keep the largest trees it ever read.
class ElementBudget {
public:
    explicit ElementBudget(std::size_t total) : free_(total) {}

    class Share {
    public:
        Share(ElementBudget& budget, std::size_t elements) : budget_(budget), elements_(elements) {
            std::unique_lock lock(budget_.mutex_);
            // The condition is tested again after each wake-up, since another waiter may have
            // taken the freed elements first.
            budget_.freed_.wait(lock, [&] { return budget_.free_ >= elements_; });
            budget_.free_ -= elements_;
        }
        ~Share() {
            // Trimming comes before the elements are given back, so that a waiting request starts
            // once the pages have been released, and outside the lock, so that other requests are
            // not held up by it.
            if (elements_ >= kLargeRequest) ::malloc_trim(0);
            {
                std::lock_guard lock(budget_.mutex_);
                budget_.free_ += elements_;
            }
            // Waiters need different amounts: waking just one could pick a request that still does
            // not fit while a smaller one sleeps on.
            budget_.freed_.notify_all();
        }
        // A copy would give the same elements back twice.
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

    private:
        ElementBudget& budget_;
        std::size_t elements_;
    };

private:
    // Guards `free_`, which is the total less the elements of the living shares.
    std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t free_;
};

}  // namespace

struct RpcService::Impl {
    xmlrpc_c::registry registry;
    ElementBudget budget{kElementsAtOnce};
};

RpcService::RpcService(jobs::Backend& backend) : impl_(std::make_unique<Impl>()) {
    // Requests are up to 1 MiB, as the transport allows.
    xmlrpc_limit_set(XMLRPC_XML_SIZE_LIMIT_ID, std::size_t{1} << 20);
    // Leaves out the library's own introspection methods, so the registry holds the rows of the
    // table alone.
    impl_->registry.disableIntrospection();
    for (const Method& method : methods()) {
        // The methodPtr takes ownership of the new object.
        impl_->registry.addMethod(std::string(method.name), xmlrpc_c::methodPtr(new RemoteMethod(method, backend)));
    }
}

// Defined here because destroying the pointer needs the complete Impl.
RpcService::~RpcService() = default;

std::string RpcService::handle(const std::string& request_xml) const {
    // The transport refuses these first; no parser is given one.
    if (holds_document_type(request_xml)) {
        return response_of(fault_of("ValueError", "the request holds a document type declaration"));
    }
    // The library's trees cost some hundred bytes an element: the count is bounded before either
    // is built, for each request and for the requests read at the same time.
    const std::size_t elements = count_elements(request_xml);
    if (elements > kMaxElements) {
        return response_of(fault_of("ValueError", "the request holds more than " + std::to_string(kMaxElements) +
                                                      " XML elements"));
    }
    // Declared ahead of the parsing, so it is destroyed after the trees built below and its
    // elements come back when their memory is free. The calling thread blocks here while the
    // budget is taken.
    const ElementBudget::Share share(impl_->budget, elements);
    try {
        const std::string call_xml = exact_doubles(request_xml);
        std::string name;
        bool parsed = true;
        try {
            // Kept in this inner scope so that the first tree is gone before the registry builds
            // its own; only the name is used further on.
            xmlrpc_c::paramList params;
            xmlrpc_c::xml::parseCall(call_xml, &name, &params);
        } catch (const std::exception&) {
            parsed = false;  // the registry answers with its parse fault
        }
        if (parsed) {
            bool known = false;
            for (const Method& method : methods()) known = known || method.name == name;
            // Answered here so that an unknown method gets a fault of the same form as the others,
            // not the registry's own.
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

// Parses with the same rewriting of doubles and the same argument checks as a served call, but
// without the element limit or the budget, and runs nothing. Errors leave as exceptions, not as
// fault documents.
std::vector<jobs::Argument> RpcService::operation_arguments(const jobs::Operation& op, const std::string& call_xml) {
    std::string name;
    xmlrpc_c::paramList params;
    xmlrpc_c::xml::parseCall(exact_doubles(call_xml), &name, &params);
    for (const Method& method : methods()) {
        // Compares addresses, so `op` has to be the very object that jobs::operations() lists; an
        // equal copy ends in the error below.
        if (method.operation == &op && method.name == name) return method.arguments(Args(method.name, method.params, params));
    }
    throw core::ValueError("the call is one of \"" + name + "\", not of \"" + std::string(op.name) + "\"");
}

}  // namespace quvenor::server
