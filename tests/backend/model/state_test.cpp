/*
 * Checks how a model state starts, how it travels through its JSON file and what stays in memory
 * when a load fails. A state is built with its path, filled by field or setter, saved, and read
 * back by a second state; the round trip is compared as repr text taken from the field table.
 * Inputs are picked to strain the file form: NaN, signed zero, 64-bit integers, empty arrays,
 * non-string keys. Where Python defines the right answer, a Python run supplies it. Constructing a
 * state also reseeds the global random generator, which a test that draws numbers must allow for.
 */
#include "backend/model/model_codes.hpp"
#include "backend/model/oktmodel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>

#include "backend/model/ndarray.hpp"
#include "backend/model/network_form.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "core/rng.hpp"
#include "root_log.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::model {
namespace {

using core::Value;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// repr of every field, in table order.
std::vector<std::string> field_reprs(const OKTModel& state) {
    // Comparing text instead of values lets NaN match NaN and keeps 0 apart from 0.0 and False,
    // and 0.0 apart from -0.0, which `==` on doubles would not do.
    std::vector<std::string> out;
    for (const auto& field : OKTModel::fields()) out.push_back(std::string(field.name) + "=" + core::py::repr(state.*field.member));
    return out;
}

Value array(DType dtype, Shape shape, std::vector<double> data) { return NdArray(dtype, std::move(shape), data).to_value(); }

// The first layer pairs a float32 weight with a float64 bias and the last layer the reverse, so a
// round trip that settled on one dtype would show. The last bias has the shape `{}`, which still
// holds one value.
Value two_layer_network() {
    Value hidden = Value::dict({{"kind", "Linear"},
                                {"in_features", 2},
                                {"out_features", 2},
                                {"weight", array(DType::Float32, {2, 2}, {0.1, -0.5, 2.0, 0.25})},
                                {"bias", array(DType::Float64, {2}, {0.1, -0.0})}});
    Value output = Value::dict({{"kind", "Linear"},
                                {"in_features", 2},
                                {"out_features", 1},
                                {"weight", array(DType::Float64, {1, 2}, {1.5, -1.0})},
                                {"bias", array(DType::Float32, {}, {0.3})}});
    Value layers = Value::list({hidden, Value::dict({{"kind", "ReLU"}}), output});
    return Value::dict({{Value(NETWORK_TAG), Value::dict({{"layers", layers}})}});
}

// The two rows over three inputs are orthonormal: 0.36 + 0.64 = 1 for each, and 0.6 x -0.8 + 0.8 x
// 0.6 = 0 between them.
PCA projection() {
    return PCA{NdArray(DType::Float64, {3}, std::vector<double>{0.5, -1.0, 2.0}),
               NdArray(DType::Float64, {2, 3}, std::vector<double>{0.6, 0.8, 0.0, -0.8, 0.6, 0.0}), 2, false,
               NdArray(DType::Float32, {2}, std::vector<double>{3.25, 0.1})};
}

// A state whose fields hold every kind a field can hold.
OKTModel rich_state(const std::string& path) {
    OKTModel s(path);
    s.logits_dict = "{0: [1.5, -2.0]}";
    s.default_label = Value();
    // Holds a non-ASCII letter, both quote marks, a newline, a tab and a backslash. The newline
    // has to be escaped on disk, because the file is asserted to be a single line.
    s.split_feats_dict = "h\u00e9llo 'q' \"dq\"\n\t\\";
    s.n_output_logits = 0;
    s.n_boosters = 0.0;
    s.w_h = Value::list({Value::list({0.1, -0.0}), Value::list({kNaN, kInf}), Value::list()});
    // 5e-324 is the smallest positive double, and Python's repr writes 1e16 and 1e-5 in exponent
    // form, so number formatting is tried at its edges.
    s.b_h = Value::list({-kInf, 5e-324, 1e16, 1e-5});
    s.start_label = true;
    s.datafiles = Value::list({""});
    s.templates = Value::list({Value::list({Value::list()})});
    s.addPCA(projection());
    s.setModel(two_layer_network(), PTMODEL);
    s.list_of_cols_to_normalize = Value::list({0, 3});
    // JSON object keys can only be strings, so these int, float, NaN, bool and None keys need an
    // encoding that brings back both their type and their order.
    s.mappings = Value::list({Value::dict({{1, 0}, {2.0, 1}, {kNaN, 2}, {-0.0, 3}}), Value::dict({{true, 4}, {Value(), 5}})});
    s.accuracy = 0.0;
    // The shift starts from a 64-bit one because a plain int would overflow. The result,
    // 4611686018427387904, must come back as an integer.
    s.n_classes = std::int64_t{1} << 62;
    s.test_perc = 0.25;
    s.attribute_rank = Value::tuple({3, 1, Value::tuple({2})});
    // Plain dicts whose single key looks like a tag of the file form: `{"__ndarray__": "not an
    // array"}` has to return as that dict, not be read as an array.
    s.measurement_dict = Value::dict({{"nested", Value::dict({{"a", Value::list({1, 2.5})}})},
                                      {"escaped", Value::dict({{"__dict__", 1}})},
                                      {"array-like", Value::dict({{"__ndarray__", "not an array"}})},
                                      {"tuple-like", Value::dict({{"__tuple__", Value::list({1})}})},
                                      {"keyed", Value::dict({{Value::tuple({1, "a"}), "t"}, {3, "i"}, {3.5, "f"}})}});
    s.system_meter_dict = Value::dict();
    Value capacity = Value::list();
    // Entries alternate between arrays and floats: i = 0 gives the array [0, -1], i = 1 gives 0.5,
    // i = 2 gives 1.0, i = 3 gives [3, -1]. A list can thus mix tagged and plain values.
    for (int i = 0; i < 38; ++i) {
        capacity.append(i % 3 == 0 ? array(DType::Int64, {2}, {static_cast<double>(i), -1.0}) : Value(i * 0.5));
    }
    s.train_capacity_result = capacity;
    s.MEC = 12.5;
    s.capacity_utilized = array(DType::Bool, {2, 2}, {0.0, 1.0, 2.0, 0.0});
    s.RF_importance_ranking = Value::dict({{"0", 0.75}, {"3", 0.25}});
    // Loading keeps the receiving state's own `mem`, so this text must not turn up in the state
    // that reads the file.
    s.mem = "not stored";
    s.xgb_str = array(DType::Float64, {}, {-0.0});
    s.val_accuracy = array(DType::Float32, {0, 3}, {});
    // 9007199254740993 is 2^53 + 1, which no double can hold. The array is therefore built from
    // integer Values, not through the helper above that takes doubles.
    s.xgb_version = NdArray(DType::Int64, {2}, core::List{Value(std::int64_t{9007199254740993}), Value(-3)}).to_value();
    return s;
}

TEST(ModelState, NewStateHasTheDefaultsInOrder) {
    OKTModel s("st.okt");
    const std::vector<std::string> expected = {
        "logits_dict=''", "default_label=''", "split_feats_dict=''", "split_vals_dict=''",
        "yes_children_dict=''", "n_output_logits=''", "n_boosters=''", "w_h=[]", "b_h=[]", "w_o=[]", "b_o=[]",
        "start_label=''", "leaf_labels=''", "energy_thresholds=''", "filename='st.okt'", "datafiles=[]",
        "templates=[]", "pcatrue=False", "sklearn_obj=None", "modeltype=1", "model=None", "systemmeter=''",
        "list_of_cols_to_normalize=[]", "pca_mean=[]", "components=[]", "whiten=''", "explained_variance=[]",
        "mappings=''", "n_components=None", "accuracy=0", "n_classes=2", "train_perc=1.0", "test_perc=1.0",
        "target_acc=1.0", "numthresholds=0", "attribute_rank=None", "measurement_dict=None",
        "system_meter_dict=None", "train_capacity_result=None", "MEC=''", "capacity_utilized=None",
        "RF_importance_ranking=None", "mem=None", "xgb_str=None", "val_accuracy=0", "xgb_version=None"};
    EXPECT_EQ(field_reprs(s), expected);
    // With no projection added, getPCA gives the integer 0, whereas getModel without a model gives
    // None.
    EXPECT_EQ(s.getPCA(), Value(0));
    EXPECT_TRUE(s.getPCA().is_int());
    EXPECT_EQ(core::py::repr(s.getAttributes()), "[]");
    EXPECT_TRUE(s.getModel().is_none());
    EXPECT_EQ(s.str(), "");

    s.setModel("m.json", ECMODEL);
    EXPECT_EQ(s.getModel(), Value("m.json"));
    EXPECT_EQ(s.modeltype, Value(ECMODEL));
    s.set_split(0.75, 0.25);
    s.addSystemMeterOutput("meter");
    s.addSelectAttributes(Value::list({1, 2}));
    // Three reprs are joined without separators: `0.75`, `0.25` and the quoted `'meter'`.
    EXPECT_EQ(core::py::repr(s.train_perc) + core::py::repr(s.test_perc) + core::py::repr(s.systemmeter),
              "0.750.25'meter'");
}

TEST(ModelState, CreatingAStateReseedsTheGeneratorWithZero) {
    // Moves the generator off its starting point first; otherwise a constructor that did not
    // reseed could still pass when the generator already stood at seed 0.
    core::rng::global().random_sample(5);
    OKTModel first("a.okt");
    auto draws = core::rng::global().random_sample(3);
    // Built only for its side effect: it rewinds the generator, so the next three draws repeat the
    // three taken after `first`.
    OKTModel second("b.okt");
    EXPECT_EQ(core::rng::global().random_sample(3), draws);
    std::string ours;
    for (double d : draws) ours += core::py::float_repr(d) + "\n";
    // A float's repr is the shortest text that reads back as the same double, so equal text means
    // equal draws down to the last bit.
    EXPECT_EQ(ours, testing::python("import numpy as np\nnp.random.seed(0)\n"
                                    "for d in np.random.random_sample(3): print(repr(float(d)))\n"));
}

TEST(ModelState, SaveAndLoadKeepEveryKindAndTheSameStateGivesTheSameBytes) {
    testing::TempDir dir;
    const std::string a_path = dir.file("a.okt");
    OKTModel saved = rich_state(a_path);
    {
        testing::RootLog log;
        saved.save();
        EXPECT_EQ(log.text(), "INFO:root:Saving OKTState with filename: " + a_path + "\n");
    }
    const std::string bytes = core::files::read_file(a_path);
    // The same bytes under a second name, so that the path stored inside differs from the path of
    // the state that loads them.
    dir.write("b.okt", bytes);

    OKTModel loaded(dir.file("b.okt"));
    loaded.mem = "own";
    {
        testing::RootLog log;
        loaded.load();
        EXPECT_EQ(log.text(), "INFO:root:Loading OKTState with filename: " + dir.file("b.okt") + "\n");
    }
    auto before = field_reprs(saved), after = field_reprs(loaded);
    // Both lists were built by walking `OKTModel::fields()`, so index i names the same field in
    // each of them.
    for (std::size_t i = 0; i < before.size(); ++i) {
        const std::string_view name = OKTModel::fields()[i].name;
        if (name == "filename") {
            EXPECT_EQ(after[i], "filename=" + core::py::repr_str(dir.file("b.okt")));
        } else if (name == "mem") {
            EXPECT_EQ(after[i], "mem='own'");
        } else {
            EXPECT_EQ(after[i], before[i]);
        }
    }

    // Saving the loaded state under the first name writes the very same bytes.
    loaded.filename = a_path;
    // `filename` and `mem` are the two fields that loading left alone; both must match the first
    // state again before the bytes can.
    loaded.mem = saved.mem;
    loaded.save();
    EXPECT_EQ(core::files::read_file(a_path), bytes);

    // One line of JSON that Python reads: the envelope and the 46 fields in table order.
    std::string names;
    for (const auto& field : OKTModel::fields()) names += std::string(field.name) + " ";
    EXPECT_EQ(bytes.find('\n'), std::string::npos);
    EXPECT_EQ(testing::python("import json,sys\nd = json.load(sys.stdin)\n"
                              "print(d['format'], d['version'], ' '.join(d['fields']))",
                              bytes),
              "okt 1 " + names.substr(0, names.size() - 1) + "\n");
}

// The copied file still has run1.okt stored as its filename. If load took that over, saving `best`
// would overwrite run1.okt with 0.5; the final load of run1.okt still finds 0.875.
TEST(ModelState, ACopiedStateFileLoadsAndSavesUnderItsOwnName) {
    testing::TempDir dir;
    OKTModel original(dir.file("run1.okt"));
    original.accuracy = 0.875;
    original.save();
    std::filesystem::copy_file(dir.file("run1.okt"), dir.file("best.okt"));

    OKTModel best(dir.file("best.okt"));
    best.load();
    EXPECT_EQ(best.filename, Value(dir.file("best.okt")));
    EXPECT_EQ(best.accuracy, Value(0.875));
    best.accuracy = 0.5;
    best.save();
    OKTModel again(dir.file("run1.okt"));
    again.load();
    EXPECT_EQ(again.accuracy, Value(0.875));
}

TEST(ModelState, LoadFailuresLeaveEveryField) {
    testing::TempDir dir;
    std::filesystem::create_directory(dir.file("folder.okt"));
    OKTModel stored(dir.file("good.okt"));
    stored.save();
    const std::string good = core::files::read_file(dir.file("good.okt"));
    Value bad_tag = core::json::parse(good);
    // `model` stands before `pca_mean` in the field table, so finding "kept" afterwards shows that
    // this bad array is detected before the copying of fields begins.
    bad_tag["fields"]["pca_mean"] = core::json::parse(R"({"__ndarray__": {"dtype": "float64", "shape": [3], "data": [1]}})");

    // `kind` must match exactly, while `message` need only occur somewhere in the error text, so a
    // case may give just the telling part.
    struct Case {
        std::string name;
        std::optional<std::string> content;  // none: the file is not written
        std::string kind;
        std::string message;
    } cases[] = {
        {"missing.okt", std::nullopt, "FileNotFoundError",
         "[Errno 2] No such file or directory: '" + dir.file("missing.okt") + "'"},
        {"folder.okt", std::nullopt, "IsADirectoryError", "[Errno 21] Is a directory: '" + dir.file("folder.okt") + "'"},
        {"dt.okt", "def predict(row):\n    return 1\n", "UnpicklingError",
         "'" + dir.file("dt.okt") + "' is not a model state file: Expecting value: line 1 column 1 (char 0)"},
        {"truncated.okt", good.substr(0, good.size() / 2), "UnpicklingError", "is not a model state file"},
        {"other.okt", R"({"format": "okt", "version": 2, "fields": {}})", "UnpicklingError",
         "version 2 is not the supported 1"},
        {"list.okt", "[1, 2, 3]", "UnpicklingError", "is not a model state file"},
        {"tag.okt", core::json::dumps(bad_tag), "UnpicklingError",
         "field 'pca_mean': an array of shape [3] needs 3 values, its data hold 1"},
    };
    for (const auto& c : cases) {
        // The missing and the folder case carry no content: the first path must stay absent, and
        // the second is already a directory.
        if (c.content) dir.write(c.name, *c.content);
        OKTModel s(dir.file(c.name));
        s.accuracy = 0.5;
        s.model = "kept";
        try {
            s.load();
            ADD_FAILURE() << c.name << " loaded";
        } catch (const core::Error& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.name;
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
        EXPECT_EQ(s.accuracy, Value(0.5)) << c.name;
        EXPECT_EQ(s.model, Value("kept")) << c.name;
    }
}

// Unlike an unreadable file, a field absent from an otherwise good file is noticed during the
// copy, which runs in table order. Fields ahead of the gap are already replaced and later ones
// keep their defaults, so the state ends up partly loaded.
TEST(ModelState, AMissingFieldStopsTheCopyAtItsPlace) {
    testing::TempDir dir;
    OKTModel stored(dir.file("s.okt"));
    stored.modeltype = XGBMODEL;
    stored.systemmeter = "stored";
    stored.save();
    Value doc = core::json::parse(core::files::read_file(dir.file("s.okt")));
    doc["fields"].as_dict().erase("model");
    dir.write("s.okt", core::json::dumps(doc));

    OKTModel s(dir.file("s.okt"));
    try {
        s.load();
        ADD_FAILURE() << "loaded";
    } catch (const core::AttributeError& e) {
        EXPECT_STREQ(e.what(), "'OKTModel' object has no attribute 'model'");
    }
    EXPECT_EQ(s.modeltype, Value(XGBMODEL));  // copied before `model`
    EXPECT_EQ(s.systemmeter, Value(""));      // after it
}

// The paths cover the edge cases of Python's dirname: "clean.csv" gives "model.okt", "a//b.csv"
// gives "a/model.okt", "dir/" gives "dir/model.okt", and "//x.csv" keeps both slashes as
// "//model.okt".
TEST(ModelState, StatePathBesideIsInTheFolderOfTheFile) {
    const std::vector<std::string> paths = {"clean.csv", "work/clean.csv", "/clean.csv", "/w/x/model.pt",
                                            "a//b.csv", "dir/", "//x.csv"};
    std::string ours, script = "import os\n";
    for (const auto& p : paths) {
        ours += state_path_beside(p) + "\n";
        script += "print(os.path.join(os.path.dirname(" + core::py::repr_str(p) + "), 'model.okt'))\n";
    }
    EXPECT_EQ(ours, testing::python(script));
}

}  // namespace
}  // namespace quvenor::model
