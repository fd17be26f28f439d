/*
 * Checks that networks survive being saved, loaded and turned into their tagged value form, and
 * that anything else is refused with a precise message. Hand-built networks go through save and
 * load, or to_value and from_value, and are compared by layout, parameters and forward pass. The
 * refusal tests start from one good file and alter a single entry at a time, so each error can be
 * traced to that entry. In-memory networks that have no tagged form are tried separately through
 * to_value.
 */
#include "backend/network/sequential.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "backend/network/network_file.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "network_fixtures.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::network {
namespace {

using core::Value;

// Compares layer by layer and parameter by parameter, the latter paired by names such as
// "0.weight". The ASSERT checks leave only this helper, not the calling test, when the sizes
// differ. Dtype and shape are checked apart from the values, so a failure says which of them was
// lost, and `b` must also come back trainable.
void expect_same_network(const torch::nn::Sequential& a, const torch::nn::Sequential& b, const std::string& name) {
    ASSERT_EQ(a->size(), b->size()) << name;
    EXPECT_EQ(print(a), print(b)) << name;
    auto pa = a->named_parameters(), pb = b->named_parameters();
    ASSERT_EQ(pa.size(), pb.size()) << name;
    for (const auto& item : pa) {
        const torch::Tensor& x = item.value();
        const torch::Tensor& y = pb[item.key()];
        EXPECT_EQ(x.scalar_type(), y.scalar_type()) << name << " " << item.key();
        EXPECT_EQ(x.sizes(), y.sizes()) << name << " " << item.key();
        EXPECT_TRUE(torch::equal(x, y)) << name << " " << item.key();
        EXPECT_TRUE(y.requires_grad()) << name << " " << item.key();
    }
}

TEST(Network, SaveLoadAndTaggedFormKeepLayoutValuesDtypesAndForwardPass) {
    testing::TempDir dir;
    for (auto [name, net] : {std::pair{"two-layer", testing::two_layer_network()},
                             std::pair{"one-layer", testing::one_layer_network()}}) {
        const std::string path = dir.file(std::string(name) + ".pt");
        save(path, net);
        torch::nn::Sequential loaded = load(path);
        expect_same_network(net, loaded, name);
        expect_same_network(net, from_value(to_value(net)), name);
        EXPECT_EQ(core::py::repr(to_value(loaded)), core::py::repr(to_value(net))) << name;

        // The row has seven values and is cut to the network's width. For the two-layer network,
        // 0.5, -1.25 and 2.0 give hidden values of 4.775 and -8.45; ReLU zeroes the second, and
        // the output is 1.5 x 4.775 + 0.3 = 7.4625, so the activation matters to the result.
        torch::Tensor x = torch::tensor({{0.5, -1.25, 2.0, 0.0, 1.0, 3.0, -2.0}}, torch::kFloat64)
                              .narrow(1, 0, net->ptr(0)->as<torch::nn::Linear>()->options.in_features());
        // Forward needs one dtype throughout. The conversion alters both networks in place, so it
        // has to follow the comparisons of dtypes above.
        net->to(torch::kFloat64);
        loaded->to(torch::kFloat64);
        EXPECT_TRUE(torch::equal(net->forward(x), loaded->forward(x))) << name;

        // One line of JSON, readable by Python, that names its format.
        const std::string text = core::files::read_file(path);
        // The whole document sits on one line without a final newline.
        EXPECT_EQ(text.find('\n'), std::string::npos);
        EXPECT_EQ(testing::python("import json,sys\nd = json.load(sys.stdin)\n"
                                  "print(d['format'], d['version'], [l['kind'] for l in d['network']['__network__']['layers']])",
                                  text),
                  std::string("quvenor-network 1 ") + (std::string(name) == "two-layer" ? "['Linear', 'ReLU', 'Linear']" : "['Linear']") + "\n");
    }
    // The binary output bias keeps no dimension; a one-output vector bias keeps its one.
    torch::nn::Sequential two = load(dir.file("two-layer.pt"));
    // Read from the file again, because the copies used in the loop were converted to float64 and
    // would no longer show the stored dtypes.
    EXPECT_EQ(two->ptr(2)->as<torch::nn::Linear>()->bias.dim(), 0);
    EXPECT_EQ(two->ptr(0)->as<torch::nn::Linear>()->weight.scalar_type(), torch::kFloat32);
    EXPECT_EQ(two->ptr(0)->as<torch::nn::Linear>()->bias.scalar_type(), torch::kFloat64);
    EXPECT_EQ(load(dir.file("one-layer.pt"))->ptr(0)->as<torch::nn::Linear>()->bias.sizes(), torch::IntArrayRef({1}));
}

TEST(Network, PrintShowsPythonsLayout) {
    EXPECT_EQ(print(testing::two_layer_network()),
              "Sequential(\n"
              "  (0): Linear(in_features=3, out_features=2, bias=True)\n"
              "  (1): ReLU()\n"
              "  (2): Linear(in_features=2, out_features=1, bias=True)\n"
              ")");
    testing::TempDir dir;
    save(dir.file("m.pt"), testing::one_layer_network());
    // print_file takes a path where print takes a network; the layout is the same for both.
    EXPECT_EQ(print_file(dir.file("m.pt")),
              "Sequential(\n"
              "  (0): Linear(in_features=7, out_features=1, bias=True)\n"
              ")");
}

TEST(Network, FilesThatHoldNoNetworkAreRefusedCleanly) {
    testing::TempDir dir;
    save(dir.file("good.pt"), testing::two_layer_network());
    const std::string good = core::files::read_file(dir.file("good.pt"));
    // The good file with one change made to a layer's entry.
    auto changed = [&](std::size_t layer, const char* key, const std::string& json) {
        // Parsed afresh on each call, so that changes do not add up from one case to the next.
        Value doc = core::json::parse(good);
        // A reference into `doc`, so that the edit below reaches the text dumped at the end.
        Value& entry = doc["network"]["__network__"]["layers"][layer];
        // An empty string asks for the key to be removed; any other text is parsed as the key's
        // new JSON value.
        if (json.empty()) {
            entry.as_dict().erase(key);
        } else {
            entry[key] = core::json::parse(json);
        }
        return core::json::dumps(doc);
    };
    std::filesystem::create_directory(dir.file("folder.pt"));
    // `content` is the text to write, or none where the path must stay missing or is a folder. The
    // altered files each break one rule: in chain.pt the last layer claims 3 inputs, while the
    // first gives 2 and ReLU passes that width on unchanged.
    struct Case {
        std::string name;
        std::optional<std::string> content;
        std::string kind;
        std::string message;
    } cases[] = {
        {"missing.pt", std::nullopt, "FileNotFoundError",
         "[Errno 2] No such file or directory: '" + dir.file("missing.pt") + "'"},
        {"folder.pt", std::nullopt, "IsADirectoryError", "[Errno 21] Is a directory"},
        {"dt.pt", "import numpy as np\ndef predict(row):\n    return 1\n", "UnpicklingError",
         "'" + dir.file("dt.pt") + "' is not a network file: Expecting value: line 1 column 1 (char 0)"},
        {"truncated.pt", good.substr(0, good.size() - 7), "UnpicklingError", "is not a network file: "},
        {"empty.pt", "", "UnpicklingError", "is not a network file: Expecting value"},
        {"state.okt", R"({"format": "okt", "version": 1, "fields": {}})", "UnpicklingError",
         "it does not hold {\"format\": \"quvenor-network\""},
        {"version.pt", R"({"format": "quvenor-network", "version": 2, "network": {}})", "UnpicklingError",
         "version 2 is not the supported 1"},
        {"kind.pt", changed(1, "kind", R"("Sigmoid")"), "UnpicklingError",
         "network layer 1: unknown layer kind 'Sigmoid' (Linear or ReLU)"},
        {"shape.pt", changed(0, "weight", R"({"__ndarray__": {"dtype": "float32", "shape": [3, 2], "data": [1, 2, 3, 4, 5, 6]}})"),
         "UnpicklingError", "network layer 0: weight must be of shape [2, 3]"},
        {"dtype.pt", changed(0, "bias", R"({"__ndarray__": {"dtype": "int64", "shape": [2], "data": [1, 2]}})"),
         "UnpicklingError", "network layer 0: bias must be float32 or float64, not int64"},
        {"scalar.pt", changed(0, "bias", R"({"__ndarray__": {"dtype": "float64", "shape": [], "data": [1]}})"),
         "UnpicklingError", "network layer 0: bias must be of shape [2]"},
        {"chain.pt", changed(2, "in_features", "3"), "UnpicklingError",
         "network layer 2: in_features is 3 but the layers before give 2 values"},
        {"width.pt", changed(0, "out_features", "0"), "UnpicklingError", "network layer 0: out_features must be a count, not 0"},
        {"nobias.pt", changed(2, "bias", ""), "UnpicklingError",
         "network layer 2: a Linear layer holds exactly kind, in_features, out_features, weight and bias"},
        {"data.pt", changed(2, "weight", R"({"__ndarray__": {"dtype": "float64", "shape": [1, 2], "data": [1]}})"),
         "UnpicklingError", "network layer 2: weight: an array of shape [1, 2] needs 2 values, its data hold 1"},
        {"layers.pt", R"({"format": "quvenor-network", "version": 1, "network": {"__network__": {"layers": []}}})",
         "UnpicklingError", "a network needs at least one layer"},
    };
    for (const auto& c : cases) {
        if (c.content) dir.write(c.name, *c.content);
        try {
            load(dir.file(c.name));
            ADD_FAILURE() << c.name << " loaded";
        } catch (const core::Error& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.name;
            // Searches for a part of the message, since many texts also begin with the path of the
            // temporary folder.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

// These networks are valid for torch but cannot be written. The message names the position of the
// offending layer: Sigmoid is reported as layer 1 because the Linear before it is accepted.
TEST(Network, OnlyLinearAndReLULayersOfFloatTensorsHaveATaggedForm) {
    torch::nn::Sequential sigmoid(torch::nn::Linear(2, 1), torch::nn::Sigmoid());
    torch::nn::Sequential no_bias(torch::nn::Linear(torch::nn::LinearOptions(2, 1).bias(false)));
    torch::nn::Sequential half(torch::nn::Linear(2, 1));
    // Converts weight and bias alike; the expected message names the weight, so that is the one
    // reported.
    half->to(torch::kFloat16);
    struct Case {
        torch::nn::Sequential net;
        std::string message;
    } cases[] = {
        {sigmoid, "network layer 1: torch::nn::SigmoidImpl is not a Linear or ReLU layer"},
        {no_bias, "network layer 0: a Linear layer needs a bias"},
        {half, "network layer 0 weight must be float32 or float64, not Half"},
    };
    for (const auto& c : cases) {
        try {
            to_value(c.net);
            ADD_FAILURE() << c.message;
        } catch (const core::ValueError& e) {
            // The whole message must match here, unlike in the file tests, as it contains no path.
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace quvenor::network
