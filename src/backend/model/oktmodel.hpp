// The model state: what the compute commands learn about one cleaned table and its model, passed
// from one job to the next through the state file `model.okt`. Every field is a Value; arrays,
// networks and projections are tagged Values (backend/model/ndarray.hpp, pca.hpp, network_form.hpp).
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include <Eigen/Core>

#include "backend/model/pca.hpp"
#include "core/value.hpp"

namespace quvenor::model {

// The table of a network's inputs: rows by columns, row-major.
using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

class OKTModel {
public:
    // Sets every field to its default, `filename` to the path of the state file (the file is not
    // touched), then reseeds the process-wide random generator with 0, so that the draws after
    // creating a state repeat from run to run.
    explicit OKTModel(std::string filename);

    // The fields, in the order of `fields()`; their defaults are part of the contract.
    core::Value logits_dict;        // "": one-line literal text, leaf value of every node per tree
    core::Value default_label;      // "": class of energies outside all intervals
    core::Value split_feats_dict;   // "": one-line literal text, split attribute of every node
    core::Value split_vals_dict;    // "": one-line literal text, split threshold of every node
    core::Value yes_children_dict;  // "": one-line literal text, right-child index of every node
    core::Value n_output_logits;    // "": output count of the network
    core::Value n_boosters;         // "": number of boosted trees
    core::Value w_h;                // []: hidden-layer weights as nested lists
    core::Value b_h;                // []: hidden-layer biases
    core::Value w_o;                // []: output-layer weights as nested lists
    core::Value b_o;                // []: output-layer biases
    core::Value start_label;        // "": class of the first energy interval
    core::Value leaf_labels;        // "": class of each energy interval
    core::Value energy_thresholds;  // "": energy cut points
    core::Value filename;           // the path of the state file
    core::Value datafiles;          // []
    core::Value templates;          // []
    core::Value pcatrue;            // False: True once a projection is recorded
    core::Value sklearn_obj;        // None: the recorded projection (a tagged PCA)
    core::Value modeltype;          // PTMODEL (backend/model/model_codes.hpp)
    core::Value model;              // None: the network (tagged) or the path of the model file
    core::Value systemmeter;        // ""
    core::Value list_of_cols_to_normalize;  // []: positions of the code-mapped columns
    core::Value pca_mean;            // []: array, mean of each input column of the projection
    core::Value components;          // []: array, one row per component
    core::Value whiten;              // "": whitening of the projection
    core::Value explained_variance;  // []: array, explained variance of each component
    core::Value mappings;            // "": list of value-to-code dicts, one per code-mapped column
    core::Value n_components;        // None: attribute columns of the data, or components
    core::Value accuracy;            // 0
    core::Value n_classes;           // 2
    core::Value train_perc;          // 1.0: training share of the split
    core::Value test_perc;           // 1.0: validation share of the split (1.0: no split)
    core::Value target_acc;          // 1.0
    core::Value numthresholds;       // 0
    core::Value attribute_rank;          // None
    core::Value measurement_dict;        // None
    core::Value system_meter_dict;       // None
    core::Value train_capacity_result;   // None
    core::Value MEC;                     // "": capacity of the built model in bits
    core::Value capacity_utilized;       // None
    core::Value RF_importance_ranking;   // None
    core::Value mem;                     // None
    core::Value xgb_str;                 // None
    core::Value val_accuracy;            // 0
    core::Value xgb_version;             // None

    struct Field {
        std::string_view name;
        core::Value OKTModel::*member;
    };
    // All 46 fields in order: the order of the constructor and of the state file.
    static std::span<const Field> fields();

    const core::Value& getModel() const { return model; }
    // Stores `model`, then `modeltype`.
    void setModel(core::Value new_model, core::Value kind);
    // The recorded projection, or the integer 0 when there is none.
    core::Value getPCA() const;

    // Records the code-mapped columns and their mappings (entry k for column list[k]).
    void NormalizedColumns(core::Value list, core::Value column_mappings);
    // Replaces the values of the recorded columns of a labelled table `data` by their codes, pair by
    // pair up to the shorter of the two lists: an attribute value new to its mapping takes the code
    // of the largest training value not above it (the mapping stays), a class value new to the class
    // column's mapping joins it with the next code. A column outside the table is an IndexError; the
    // columns before it keep their codes.
    Matrix& Normalize(Matrix& data);
    // Records a fitted projection, logging the component count between its steps.
    void addPCA(const PCA& pca);

    void addSelectAttributes(const core::Value& attributes);  // changes nothing
    core::Value getAttributes() const;                         // a new empty list
    void addSystemMeterOutput(std::string text);
    void set_split(core::Value train, core::Value test);

    // Writes all 46 fields to the file `filename` in one line of JSON, through a temporary file
    // renamed into place; the same state always gives the same bytes. OSErrors name the file.
    void save() const;
    // Reads the file `filename` and copies 44 of its fields, one at a time, all but `filename`
    // and `mem`. Nothing is copied when the file cannot be read (OSError) or holds no valid state
    // (UnpicklingError); a field missing from the file is an AttributeError, and the fields copied
    // before it keep their new values.
    void load();

    // The 22-key record the predictor is written from.
    core::Value get_model_info() const;

    // The text form of the object: empty.
    std::string str() const { return {}; }
};

// The path of the state file `model.okt` in the folder of `path`; in the current folder for a
// bare file name.
std::string state_path_beside(std::string_view path);

}  // namespace quvenor::model
