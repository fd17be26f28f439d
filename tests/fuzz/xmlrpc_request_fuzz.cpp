// The backend server's XML-RPC request reader: any request gets a well-formed XML-RPC response (a
// result or a fault) and nothing else; the backend behind it has no user store, so no job runs.
#include <xmlrpc-c/base.hpp>
#include <xmlrpc-c/xml.hpp>

#include "backend/jobs/backend.hpp"
#include "backend/server/rpc_service.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quvenor;
    static jobs::Backend backend;
    static const server::RpcService service(backend);
    const std::string response = service.handle(std::string(fuzz::text_of(data, size)));
    try {
        xmlrpc_c::rpcOutcome outcome;
        xmlrpc_c::xml::parseResponse(response, &outcome);
    } catch (const std::exception& e) {
        fuzz::check_equal(response, "a well-formed response", e.what());
    }
    return 0;
}
