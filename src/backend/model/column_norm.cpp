#include "backend/model/column_norm.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/errors.hpp"

namespace quvenor::model {
namespace {

// Python's a > b for two numbers: ints exactly, anything with a float as doubles.
bool greater(const core::Value& a, const core::Value& b) {
    if (!a.is_number() || !b.is_number()) {
        throw core::TypeError(std::string("'>' not supported between instances of '") + a.type_name() + "' and '" +
                              b.type_name() + "'");
    }
    if (!a.is_float() && !b.is_float()) return a.as_int() > b.as_int();
    return a.as_float() > b.as_float();
}

// Python's int() of a number.
std::int64_t to_int(const core::Value& v) {
    if (!v.is_float()) return v.as_int();
    double x = v.as_float();
    if (std::isnan(x)) throw core::ValueError("cannot convert float NaN to integer");
    if (std::isinf(x)) throw core::OverflowError("cannot convert float infinity to integer");
    return static_cast<std::int64_t>(x);
}

// The mapping's codes by the double of each numeric key, for one call.
class CodeIndex {
public:
    explicit CodeIndex(const core::Dict& mapping) {
        index_.reserve(mapping.size());
        for (const auto& [key, code] : mapping) {
            if (key.is_number()) index_.emplace(normal(key.as_float()), code.as_float());
        }
    }

    const double* find(double x) const {
        auto it = index_.find(normal(x));
        return it == index_.end() ? nullptr : &it->second;
    }
    void add(double x, double code) { index_.emplace(normal(x), code); }

private:
    static double normal(double x) { return x == 0.0 ? 0.0 : x; }  // -0.0 and 0.0 are one key

    std::unordered_map<double, double> index_;
};

}  // namespace

std::vector<double> column_norm(std::span<const double> values, core::Value& mapping) {
    if (!mapping.is_dict()) throw core::TypeError(std::string("a code mapping must be a dict, not ") + mapping.type_name());
    core::Dict& codes = mapping.as_dict();
    CodeIndex index(codes);
    std::optional<core::Value> largest;  // max(codes.values()), found at the first new value
    std::vector<double> out;
    out.reserve(values.size());
    for (double x : values) {
        if (const double* code = std::isnan(x) ? nullptr : index.find(x)) {
            out.push_back(*code);
            continue;
        }
        if (!largest) {
            if (codes.empty()) throw core::ValueError("max() arg is an empty sequence");
            largest = codes.begin()->second;
            for (const auto& [key, code] : codes) {
                if (greater(code, *largest)) largest = code;
            }
        }
        std::int64_t code = to_int(*largest) + 1;
        codes.set(core::Value(x), core::Value(code));
        if (!std::isnan(x)) index.add(x, static_cast<double>(code));
        largest = core::Value(code);
        out.push_back(static_cast<double>(code));
    }
    return out;
}

}  // namespace quvenor::model
