/*
 * Turns an operation row and the caller's arguments into uploads, one remote call and downloads.
 * call and fetch both look a row's parameters up by index and pass the arguments through
 * defaulted, so a file goes by the same name when it is sent, named in the call and fetched. The
 * session and the endpoint are static members of Meter, so both must be set before a request runs.
 */
#include "client/meter_request.hpp"

#include "core/errors.hpp"
#include "core/files.hpp"

namespace quvenor::client::request {
namespace {

// named means that the caller gave the argument. Always and OnUpload can therefore send a file
// that the caller left out, under its default name, while the two Given rules skip it.
bool sent(jobs::Sending when, bool named, bool upload) {
    switch (when) {
        case jobs::Sending::Given: return named;
        case jobs::Sending::Always: return true;
        case jobs::Sending::OnUpload: return upload;
        case jobs::Sending::GivenOnUpload: return named && upload;
    }
    return false;
}

}  // namespace

core::Value defaulted(const jobs::Parameter& p, const core::Value& arg) {
    if (!arg.is_none()) return arg;
    if (!p.default_name.empty()) return core::Value(p.default_name);
    // A fallback that itself holds None counts as no default, so the parameter is still reported
    // as required.
    if (p.fallback && !p.fallback->is_none()) return *p.fallback;
    throw core::ValueError(std::string(p.name) + " is required");
}

core::Value with_token(std::string_view method, std::vector<core::Value> args) {
    args.insert(args.begin(), core::Value(Meter::tovrel->getToken()));
    return Meter::rpcserver->call(std::string(method), args);
}

core::Value call(const jobs::Operation& op, const std::vector<core::Value>& args, bool upload) {
    for (const jobs::Send& send : op.sends) {
        const std::size_t i = op.index(send.param);
        if (sent(send.when, !args[i].is_none(), upload)) {
            Meter::tovrel->upload(defaulted(op.params[i], args[i]).as_str(), "");
        }
    }
    std::vector<core::Value> remote;
    // The loop runs over args, not over the row's parameters: with two arguments for a row of
    // four, only the first two are sent. args must not be longer than op.params.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const core::Value arg = defaulted(op.params[i], args[i]);
        const bool file = op.params[i].kind == jobs::ParamKind::Text;
        remote.push_back(file ? core::Value(core::files::basename(arg.as_str())) : arg);
    }
    return with_token(op.name, std::move(remote));
}

void fetch(const jobs::Operation& op, const std::vector<core::Value>& args, const File& target) {
    for (std::string_view param : op.fetches) {
        const std::size_t i = op.index(param);
        const std::string local = defaulted(op.params[i], args[i]).as_str();
        Meter::tovrel->download(core::files::basename(local), target.value_or(local));
    }
}

}  // namespace quvenor::client::request
