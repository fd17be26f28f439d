// A 20 MB answer of the backend (model information text) through the cloud endpoint: its
// response parsed alone, and the whole call over HTTPS to a server on the loopback interface.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <xmlrpc-c/base.hpp>
#include <xmlrpc-c/xml.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "client/xmlrpc_endpoint.hpp"
#include "client/xmlrpc_values.hpp"
#include "cloud/http.hpp"
#include "cloudservice/certificates.hpp"
#include "core/files.hpp"
#include "core/pytext.hpp"
#include "core/value.hpp"

namespace {

using quvenor::core::Value;

// Model information as the backend answers it: a literal text of about 20 MB, mostly the
// numbers of large tables.
const std::string& answer_text() {
    static const std::string text = [] {
        Value weights = Value::list();
        for (int i = 0; i < 1'120'000; ++i) weights.append(static_cast<double>(i % 9973) / 7.0 - 350.0);
        return quvenor::core::py::repr(Value::dict({{"model_type", "RF"}, {"weights", weights}}));
    }();
    return text;
}

const std::string& response_xml() {
    static const std::string xml = [] {
        std::string out;
        xmlrpc_c::xml::generateResponse(xmlrpc_c::rpcOutcome(xmlrpc_c::value_string(answer_text())), &out);
        return out;
    }();
    return xml;
}

void BM_XmlRpcResponseValue20MB(benchmark::State& state) {
    const std::string& xml = response_xml();
    for (auto _ : state) benchmark::DoNotOptimize(quvenor::client::response_value(xml));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(xml.size()));
    state.counters["answer_MB"] = static_cast<double>(answer_text().size()) / 1e6;
}
BENCHMARK(BM_XmlRpcResponseValue20MB)->Unit(benchmark::kMillisecond);

// An HTTPS server on a free loopback port that answers every POST to /RPC2 with the response
// above, with a key pair of its own that the endpoint trusts through the CA-file setting.
class LoopbackServer {
public:
    LoopbackServer()
        : pemdir_(quvenor::core::files::make_temp_dir("quvenor-bench-")),
          server_((ensure_pair(pemdir_) + "/fullchain.pem").c_str(), (pemdir_ + "/privkey.pem").c_str()) {
        server_.Post("/RPC2", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(response_xml(), "text/xml");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        quvenor::cloud::http::Request::set_default_ca_file(pemdir_ + "/ca.pem");
    }
    ~LoopbackServer() {
        server_.stop();
        thread_.join();
        std::error_code ignored;
        std::filesystem::remove_all(pemdir_, ignored);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string url() const { return "https://localhost:" + std::to_string(port_); }

private:
    static const std::string& ensure_pair(const std::string& pemdir) {
        quvenor::cloudservice::ensure_key_pair(pemdir);
        return pemdir;
    }

    std::string pemdir_;
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
};

void BM_XmlRpcEndpointHttps20MB(benchmark::State& state) {
    response_xml();
    LoopbackServer server;
    quvenor::client::XmlRpcEndpoint endpoint(server.url());
    for (auto _ : state) benchmark::DoNotOptimize(endpoint.call("get_model_info", {Value("token")}));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(response_xml().size()));
}
BENCHMARK(BM_XmlRpcEndpointHttps20MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
