/*
 * Checks the ONNX export of saved networks from the outside. Each test saves a network file, runs
 * export_onnx on it and inspects the written file, the verbose text or the error. Numeric results
 * are confirmed by a Python script that walks the exported graph with numpy, whose rows are
 * compared with libtorch's own forward pass. A model state beside the network file takes part as
 * well, since a network stored there is exported in place of the file's.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "backend/model/model_codes.hpp"
#include "backend/model/oktmodel.hpp"
#include "backend/network/network_file.hpp"
#include "backend/network/sequential.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "network_fixtures.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::network {
namespace {

using core::Value;

// Checks the ONNX file with python3-onnx's full check, describes its interface and evaluates its
// graph with numpy from its initializers for each input row.
const char* kOnnxOracle = R"(
import json, sys
import numpy as np, onnx
from onnx import numpy_helper
d = json.load(sys.stdin)
m = onnx.load(d['path'])
onnx.checker.check_model(m, full_check=True)
g = m.graph
dt = lambda v: onnx.TensorProto.DataType.Name(v.type.tensor_type.elem_type)
dims = lambda v: [x.dim_value for x in v.type.tensor_type.shape.dim]
print(m.ir_version, [(o.domain, o.version) for o in m.opset_import])
print([(v.name, dt(v), dims(v)) for v in g.input], [(v.name, dt(v), dims(v)) for v in g.output])
env = {i.name: numpy_helper.to_array(i) for i in g.initializer}
print([n.op_type for n in g.node], sorted({str(a.dtype) for a in env.values()}))
rows = []
for x in d['inputs']:
    env['input'] = np.array([x], dtype=np.float64)
    for n in g.node:
        a = [env[i] for i in n.input]
        if n.op_type == 'Gemm':
            assert {at.name: at.i for at in n.attribute} == {'transB': 1}
            env[n.output[0]] = a[0] @ a[1].T + a[2]
        else:
            env[n.output[0]] = np.maximum(a[0], 0.0)
    rows.append(env['f(x)'].tolist())
print(json.dumps(rows))
)";

TEST(Export, GraphsPassTheFullCheckAndComputeTheNetworkInDoublePrecision) {
    testing::TempDir dir;
    struct Case {
        std::string name;
        torch::nn::Sequential net;
        std::string interface;
    } cases[] = {
        {"two-layer", testing::two_layer_network(),
         "[('input', 'DOUBLE', [1, 3])] [('f(x)', 'DOUBLE', [1, 1])]\n['Gemm', 'Relu', 'Gemm'] ['float64']\n"},
        {"one-layer", testing::one_layer_network(),
         "[('input', 'DOUBLE', [1, 7])] [('f(x)', 'DOUBLE', [1, 1])]\n['Gemm'] ['float64']\n"},
    };
    for (auto& c : cases) {
        const std::string model_file = dir.file(c.name + ".pt"), onnx_file = dir.file(c.name + ".onnx");
        save(model_file, c.net);
        // Kept so that the export can be shown to leave its input file byte for byte as it was.
        const std::string saved = core::files::read_file(model_file);
        std::ostringstream out;
        export_onnx(model_file, onnx_file, false, out);
        EXPECT_EQ(out.str(), "") << c.name;
        EXPECT_EQ(core::files::read_file(model_file), saved) << c.name;

        // The input width comes from the first layer, 3 or 7 here, so one loop serves both
        // networks.
        const auto width = c.net->ptr(0)->as<torch::nn::Linear>()->options.in_features();
        torch::Tensor inputs = torch::randn({4, width}, torch::kFloat64) * 3.0;
        // A row of zeros leaves only the biases at work. In the two-layer network the hidden
        // values are 0.1 and -0.7, ReLU makes them 0.1 and 0, and the output is 1.5 x 0.1 + 0.3 =
        // 0.45; the one-layer network gives its bias, -0.5.
        inputs[0].zero_();
        Value rows = Value::list();
        for (std::int64_t r = 0; r < inputs.size(0); ++r) {
            Value row = Value::list();
            for (std::int64_t j = 0; j < width; ++j) row.append(inputs[r][j].item<double>());
            rows.append(row);
        }
        const std::string reply = testing::python(
            kOnnxOracle, core::json::dumps(Value::dict({{"path", onnx_file}, {"inputs", rows}})));
        // The reply ends in a newline, so the search starts one character before it and finds the
        // newline that precedes the last line. What follows is the JSON of the computed rows; what
        // comes before is the description of the graph.
        const auto lines_end = reply.rfind('\n', reply.size() - 2);
        EXPECT_EQ(reply.substr(0, lines_end + 1), "8 [('', 13)]\n" + c.interface) << c.name;
        Value evaluated = core::json::parse(reply.substr(lines_end + 1));

        // The two-layer network mixes float32 and float64 parameters, which forward cannot
        // combine, so it is widened first. This changes the module in place and must therefore
        // come after the save, or the file would no longer hold the mixed dtypes.
        c.net->to(torch::kFloat64);
        torch::Tensor expected = c.net->forward(inputs);
        for (std::int64_t r = 0; r < inputs.size(0); ++r) {
            // Each evaluated row is a 1 x 1 matrix, hence the two extra indices. The tolerance
            // allows for numpy and torch adding the products in a different order.
            EXPECT_NEAR(evaluated[r][0][0].as_float(), expected[r][0].item<double>(), 1e-12) << c.name << " row " << r;
        }
    }
}

// Parameter names carry the layer's position in the network: ReLU takes position 1 without
// parameters, so the second Linear is numbered 2. Its bias of no dimension is listed as a scalar.
TEST(Export, VerboseListsTheGraph) {
    testing::TempDir dir;
    save(dir.file("m.pt"), testing::two_layer_network());
    std::ostringstream out;
    export_onnx(dir.file("m.pt"), dir.file("m.onnx"), true, out);
    EXPECT_EQ(out.str(),
              "graph main_graph (\n"
              "  %input[DOUBLE, 1x3]\n"
              ") initializers (\n"
              "  %0.weight[DOUBLE, 2x3]\n"
              "  %0.bias[DOUBLE, 2]\n"
              "  %2.weight[DOUBLE, 1x2]\n"
              "  %2.bias[DOUBLE, scalar]\n"
              ") {\n"
              "  %/0/Gemm_output_0 = Gemm[transB = 1](%input, %0.weight, %0.bias)\n"
              "  %/1/Relu_output_0 = Relu(%/0/Gemm_output_0)\n"
              "  %f(x) = Gemm[transB = 1](%/1/Relu_output_0, %2.weight, %2.bias)\n"
              "  return %f(x)\n"
              "}\n");
}

TEST(Export, APrimedBuildExportsTheNetworkOfItsModelState) {
    testing::TempDir dir;
    save(dir.file("model.pt"), testing::two_layer_network());
    // Returns the first two lines of the verbose listing: the inner find locates the end of line
    // one, the outer the end of line two. The second line shows the input width, 3 or 7, which
    // tells the two networks apart.
    const auto input_width = [&] {
        std::ostringstream out;
        export_onnx(dir.file("model.pt"), dir.file("a.onnx"), true, out);
        return out.str().substr(0, out.str().find('\n', out.str().find('\n') + 1));
    };
    // A state without a network (a build not yet primed): the file's own network.
    model::OKTModel state(dir.file("model.okt"));
    state.save();
    EXPECT_EQ(input_width(), "graph main_graph (\n  %input[DOUBLE, 1x3]");
    // Priming keeps the grown network in the file and the trained one in the state.
    state.setModel(to_value(testing::one_layer_network()), model::PTMODEL);
    state.save();
    EXPECT_EQ(input_width(), "graph main_graph (\n  %input[DOUBLE, 1x7]");
}

TEST(Export, AFailedExportWritesNothing) {
    testing::TempDir dir;
    save(dir.file("good.pt"), testing::two_layer_network());
    dir.write("dt.pt", "def predict(row):\n    return 1\n");
    save(dir.file("relu.pt"), torch::nn::Sequential(torch::nn::ReLU(), torch::nn::Linear(2, 1)));
    // Stands in the way of the export, so a failure that had already opened or truncated the
    // target would be seen.
    const std::string earlier = dir.write("a.onnx", "earlier export");
    struct Case {
        std::string model_file;
        std::string onnx_file;
        std::string kind;
    } cases[] = {
        {dir.file("missing.pt"), earlier, "FileNotFoundError"},
        {dir.file("dt.pt"), earlier, "UnpicklingError"},
        {dir.file("relu.pt"), earlier, "AttributeError"},
        {dir.file("good.pt"), dir.file("no/such/folder/a.onnx"), "FileNotFoundError"},
    };
    // Three cases fail on the model file, the last on the output folder; the same file `earlier`
    // is the target of the first three and is read again after the loop.
    for (const auto& c : cases) {
        std::ostringstream out;
        try {
            export_onnx(c.model_file, c.onnx_file, true, out);
            ADD_FAILURE() << c.model_file;
        } catch (const core::Error& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.model_file << ": " << e.what();
        }
    }
    EXPECT_EQ(core::files::read_file(earlier), "earlier export");
    std::size_t files = 0;
    // Each regular file adds one and folders add nothing, so a leftover temporary file in this
    // folder would raise the count above four.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 4u);  // good.pt, dt.pt, relu.pt, a.onnx: no temporary file left behind
}

}  // namespace
}  // namespace quvenor::network
