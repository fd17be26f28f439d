#include "backend/model/column_norm.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The mapping's codes by the double of each numeric key, for one call: open addressing over the
// bits of the key (-0.0 taken as 0.0), so that a look-up costs one hash and few probes.
class CodeIndex {
public:
    explicit CodeIndex(const core::Dict& mapping) {
        grow(mapping.size());
        for (const auto& [key, code] : mapping) {
            if (key.is_number() && !std::isnan(key.as_float())) add(key.as_float(), code.as_float());
        }
    }

    const double* find(double x) const {
        const std::uint64_t bits = bits_of(x);
        for (std::size_t i = slot_of(bits);; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (!slot.used) return nullptr;
            if (slot.bits == bits) return &slot.code;
        }
    }

    // Adds a key that is not in the index yet.
    void add(double x, double code) {
        if ((count_ + 1) * 2 > slots_.size()) grow(count_ + 1);
        place(bits_of(x), code);
    }

private:
    struct Slot {
        std::uint64_t bits = 0;
        double code = 0;
        bool used = false;
    };

    static std::uint64_t bits_of(double x) { return std::bit_cast<std::uint64_t>(x == 0.0 ? 0.0 : x); }
    std::size_t slot_of(std::uint64_t bits) const {
        bits ^= bits >> 33;  // the finaliser of MurmurHash3
        bits *= 0xff51afd7ed558ccdULL;
        bits ^= bits >> 33;
        return static_cast<std::size_t>(bits) & mask_;
    }
    void place(std::uint64_t bits, double code) {
        std::size_t i = slot_of(bits);
        while (slots_[i].used && slots_[i].bits != bits) i = (i + 1) & mask_;
        count_ += slots_[i].used ? 0 : 1;
        slots_[i] = Slot{bits, code, true};
    }
    void grow(std::size_t entries) {
        std::size_t size = 16;
        while (size < entries * 4) size *= 2;
        std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size));
        mask_ = size - 1;
        count_ = 0;
        for (const Slot& slot : old) {
            if (slot.used) place(slot.bits, slot.code);
        }
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};

}  // namespace

std::vector<double> column_norm(std::span<const double> values, core::Value& mapping) {
    if (!mapping.is_dict()) throw core::TypeError(std::string("a code mapping must be a dict, not ") + mapping.type_name());
    core::Dict& codes = mapping.as_dict();
    CodeIndex index(codes);
    // The codes of new values follow the largest code, found at the first new value; a failure
    // can only come there, before anything is added.
    std::optional<std::int64_t> next;
    std::vector<double> added;  // the new values in order; their codes follow one another
    std::vector<double> out;
    out.reserve(values.size());
    for (double x : values) {
        if (const double* code = std::isnan(x) ? nullptr : index.find(x)) {
            out.push_back(*code);
            continue;
        }
        if (!next) {
            if (codes.empty()) throw core::ValueError("max() arg is an empty sequence");
            const core::Value* largest = &codes.begin()->second;
            for (const auto& [key, code] : codes) {
                if (greater(code, *largest)) largest = &code;
            }
            next = to_int(*largest) + 1;
        }
        const auto code = static_cast<double>(*next + static_cast<std::int64_t>(added.size()));
        if (!std::isnan(x)) index.add(x, code);
        added.push_back(x);
        out.push_back(code);
    }
    // The new values join the mapping after the scan, in the order they were met.
    codes.reserve(codes.size() + added.size());
    for (std::size_t i = 0; i < added.size(); ++i) {
        codes.set(core::Value(added[i]), core::Value(*next + static_cast<std::int64_t>(i)));
    }
    return out;
}

std::vector<double> attribute_codes(std::span<const double> values, const core::Value& mapping) {
    if (!mapping.is_dict()) throw core::TypeError(std::string("a code mapping must be a dict, not ") + mapping.type_name());
    std::vector<std::pair<double, double>> keyed;  // (key, code), ascending by key
    keyed.reserve(mapping.as_dict().size());
    for (const auto& [key, code] : mapping.as_dict()) {
        if (!key.is_number() || !code.is_number()) throw core::TypeError("a code mapping holds numbers only");
        if (!std::isnan(key.as_float())) keyed.emplace_back(key.as_float(), code.as_float());
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<double> out;
    out.reserve(values.size());
    for (double x : values) {
        // The keys not above x come first; a NaN is above none.
        const auto past = std::upper_bound(keyed.begin(), keyed.end(), x,
                                           [](double v, const auto& entry) { return v < entry.first; });
        out.push_back(past == keyed.begin() ? 0.0 : std::prev(past)->second);
    }
    return out;
}

}  // namespace quvenor::model
