/*
 * Converts a capacity measurement between a struct of typed members and a flat list of values.
 * to_value builds the list by asking at for each position in turn; from_value goes the other way
 * through Reader, which checks the length once and then the kind of each item as it is taken. The
 * position numbers in at and from_value form one contract: a change in one has to be made in the
 * other, or stored records are refused or land in the wrong member.
 */
#include "backend/capacity/capacity_result.hpp"

#include <string>

#include "backend/model/ndarray.hpp"
#include "core/errors.hpp"

namespace quvenor::capacity {

namespace {

using core::Value;

// The single-entry shape makes the array one-dimensional even when it is empty, which vector_of
// insists on when the record is read back.
Value float_array(const std::vector<double>& values) {
    return model::NdArray(model::DType::Float64, {values.size()}, values).to_value();
}

Value int_array(const std::vector<std::int64_t>& values) {
    core::List items(values.begin(), values.end());
    return model::NdArray(model::DType::Int64, {values.size()}, items).to_value();
}

// An empty optional becomes the integer -1 even where the measured value is a float, so the kind
// alone tells -1 from a measured -1.0.
template <typename T>
Value optional_value(const std::optional<T>& v) {
    return v ? Value(*v) : Value(-1);
}

// Names the position in the message, so that a refused record can be traced to the one item that
// is wrong.
[[noreturn]] void refuse(int pos, const std::string& what) {
    throw core::ValueError("not a capacity result: position " + std::to_string(pos) + " " + what);
}

// The reader of one stored record, position by position.
class Reader {
public:
    // The length check in list_of runs before any item is read; the unchecked indexing in the
    // methods below relies on it.
    explicit Reader(const Value& v) : items_(list_of(v)) {}

    std::int64_t integer(int pos) const {
        const Value& v = items_[static_cast<std::size_t>(pos)];
        if (!v.is_int()) refuse(pos, "is not an integer");
        return v.as_int();
    }
    double real(int pos) const {
        const Value& v = items_[static_cast<std::size_t>(pos)];
        if (!v.is_float()) refuse(pos, "is not a float");
        return v.as_float();
    }
    bool is_unmeasured(int pos) const {
        // Both kind and value are tested: a float -1.0 is a measurement and goes on to real, while
        // the integer -1 means that nothing was measured.
        const Value& v = items_[static_cast<std::size_t>(pos)];
        return v.is_int() && v.as_int() == -1;
    }
    // The marker is tested first, so an integer measurement of exactly -1 could not be told from
    // an empty one and reads back as empty.
    std::optional<std::int64_t> optional_integer(int pos) const {
        if (is_unmeasured(pos)) return std::nullopt;
        return integer(pos);
    }
    std::optional<double> optional_real(int pos) const {
        if (is_unmeasured(pos)) return std::nullopt;
        return real(pos);
    }
    // Only the outer kind is checked; what the run record holds is passed on as it stands.
    std::optional<Value> optional_dict(int pos) const {
        if (is_unmeasured(pos)) return std::nullopt;
        const Value& v = items_[static_cast<std::size_t>(pos)];
        if (!v.is_dict()) refuse(pos, "is not a run record");
        return v;
    }
    std::vector<double> floats(int pos) const {
        const auto array = vector_of(pos, model::DType::Float64);
        std::vector<double> out;
        for (const Value& x : array.data()) out.push_back(x.as_float());
        return out;
    }
    std::vector<std::int64_t> ints(int pos) const {
        const auto array = vector_of(pos, model::DType::Int64);
        std::vector<std::int64_t> out;
        for (const Value& x : array.data()) out.push_back(x.as_int());
        return out;
    }
    void constant(int pos, const Value& expected) const {
        const Value& v = items_[static_cast<std::size_t>(pos)];
        // The kinds are compared as well as the values, so an integer 0 in place of the constant
        // false is refused however equality treats the two.
        if (v.type() != expected.type() || v != expected) refuse(pos, "is not the constant it holds");
    }

private:
    // Returns a reference into v rather than a copy, after making sure that v is a sequence of
    // exactly SIZE items.
    static const core::List& list_of(const Value& v) {
        if (!v.is_sequence() || v.size() != CapacityResult::SIZE) {
            throw core::ValueError("not a capacity result: a list of " +
                                   std::to_string(CapacityResult::SIZE) + " items expected");
        }
        return v.as_list();
    }
    model::NdArray vector_of(int pos, model::DType dtype) const {
        const Value& v = items_[static_cast<std::size_t>(pos)];
        // The tag is tested before from_value is called, so a plain list or number is refused with
        // its position.
        if (!model::NdArray::is_tagged(v)) refuse(pos, "is not an array");
        auto array = model::NdArray::from_value(v);
        // Element type and dimension are both checked here, which lets floats and ints unpack the
        // items without testing each one.
        if (array.dtype() != dtype || array.ndim() != 1) {
            refuse(pos, "is not a one-dimensional " + std::string(model::dtype_name(dtype)) + " array");
        }
        return array;
    }

    // Refers to the list inside the value given to the constructor, so that value must outlive the
    // reader.
    const core::List& items_;
};

}  // namespace

// The member's C++ type decides the kind of the result: 64-bit integers become integers and
// doubles become floats, the kinds from_value demands at the same positions.
Value CapacityResult::at(int pos) const {
    switch (pos) {
        case 0: return numfeats;
        case 1: return numpoints;
        case 2: return float_array(classbalance);
        case 3: return changes;
        case 4: return risk_clustering;
        case 5: return numclasses;
        case 6: return capacity;
        case 7: return G_clustering;
        case 8: return bestguess;
        case 9: return G_best_NN;
        case 10: return chancetoguess;
        case 11: return int_array(num_of_each_class);
        case 12: return risk_NN;
        case 13: return collisions;
        case 14: return false;
        case 15: return non_majority_collisions;
        case 16: return accuracy;
        case 17: return ncorrect;
        case 18: return Value();
        case 19: return float_array(TPR_per_class);
        case 20: return float_array(num_corrects_per_class);
        case 21: return H;
        case 22: return float_array(param_count_per_class);
        case 23: return optional_value(RF_MEC);
        case 24: return optional_value(RF_gen);
        // Not an optional, unlike its neighbours: without a forest run it holds its default 100.0,
        // and from_value refuses a -1 here.
        case 25: return RF_risk;
        case 26: return -1;
        case 27: return optional_value(RWDT_MEC);
        case 28: return optional_value(RWDT_Risk);
        case 29: return optional_value(RWDT_Gen);
        case 30: return optional_value(post_training_capacity);
        case 31: return optional_value(post_training_G_best_NN);
        case 32: return expcuts;
        case 33: return -1;
        case 34: return -1;
        case 35: return sk_run_dict ? *sk_run_dict : Value(-1);
        case 36: return sk_run_dict_nn ? *sk_run_dict_nn : Value(-1);
        case 37: return optional_value(RWDT_acc);
        // Reached for negative positions and for 38 and above. A new position needs its own case
        // and a larger SIZE, or to_value leaves it out.
        default: throw core::IndexError("capacity result index out of range");
    }
}

Value CapacityResult::to_value() const {
    core::List items;
    items.reserve(SIZE);
    for (int pos = 0; pos < SIZE; ++pos) items.push_back(at(pos));
    return Value(std::move(items));
}

// Positions are read in ascending order and the first bad one throws, so a record with faults at 4
// and 20 is reported for position 4. No partly filled result is returned.
CapacityResult CapacityResult::from_value(const Value& v) {
    const Reader in(v);
    CapacityResult r;
    r.numfeats = in.integer(0);
    r.numpoints = in.integer(1);
    r.classbalance = in.floats(2);
    r.changes = in.integer(3);
    r.risk_clustering = in.real(4);
    r.numclasses = in.integer(5);
    r.capacity = in.integer(6);
    r.G_clustering = in.real(7);
    r.bestguess = in.real(8);
    r.G_best_NN = in.real(9);
    r.chancetoguess = in.real(10);
    r.num_of_each_class = in.ints(11);
    r.risk_NN = in.real(12);
    r.collisions = in.real(13);
    // Constant positions have no member to fill; they are only checked, and at writes them anew.
    in.constant(14, false);
    r.non_majority_collisions = in.real(15);
    r.accuracy = in.real(16);
    r.ncorrect = in.real(17);
    in.constant(18, Value());
    r.TPR_per_class = in.floats(19);
    r.num_corrects_per_class = in.floats(20);
    r.H = in.real(21);
    r.param_count_per_class = in.floats(22);
    r.RF_MEC = in.optional_integer(23);
    r.RF_gen = in.optional_real(24);
    r.RF_risk = in.real(25);
    in.constant(26, -1);
    r.RWDT_MEC = in.optional_integer(27);
    r.RWDT_Risk = in.optional_real(28);
    r.RWDT_Gen = in.optional_real(29);
    r.post_training_capacity = in.optional_integer(30);
    r.post_training_G_best_NN = in.optional_real(31);
    r.expcuts = in.integer(32);
    in.constant(33, -1);
    in.constant(34, -1);
    // The run records are optional dictionaries: the integer -1 leaves the member empty, and any
    // other kind than a dictionary is refused.
    r.sk_run_dict = in.optional_dict(35);
    r.sk_run_dict_nn = in.optional_dict(36);
    r.RWDT_acc = in.optional_real(37);
    return r;
}

}  // namespace quvenor::capacity
