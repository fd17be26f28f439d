// The legacy table cleaner's cell and label encoders and the class state they share with it.
// A class key is a text (the decimal text of a class value) or the CRC-32 of a text label; a text
// never equals a checksum, even when it spells the same number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/value.hpp"

namespace quvenor::client::legacy {

using ClassKey = std::variant<std::string, std::uint32_t>;

// A table keyed by class key (or label text) that keeps its keys in insertion order.
template <class V>
class KeyedTable {
public:
    using Item = std::pair<ClassKey, V>;

    KeyedTable() = default;
    KeyedTable(std::initializer_list<Item> items) {
        for (const Item& item : items) set(item.first, item.second);
    }

    std::size_t size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }
    const std::vector<Item>& items() const noexcept { return items_; }

    const V* find(const ClassKey& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &items_[it->second].second;
    }
    // Sets the value of `key`; an existing key keeps its place.
    void set(const ClassKey& key, V value) {
        auto [it, added] = index_.try_emplace(key, items_.size());
        if (added) {
            items_.emplace_back(key, std::move(value));
        } else {
            items_[it->second].second = std::move(value);
        }
    }

private:
    std::vector<Item> items_;
    std::unordered_map<ClassKey, std::size_t> index_;
};

// An encoded cell: an integer of any size, held as its decimal text ("-" and digits without
// leading zeros), or a double.
struct Integer {
    std::string digits;
};
using Encoded = std::variant<Integer, double>;

Integer integer(std::int64_t value);
// The integer part of a finite double, exactly (1e20 gives 100000000000000000000).
Integer integer_part(double x);

// The cleaned table's text of an encoded value: the integer's digits, or Python's float repr
// (2.5, 100.0, 1e-05, 1e+16, inf, -0.0).
void append_text(std::string& out, const Encoded& value);
std::string text(const Encoded& value);

// The classes that the cleaner's labels recorded, in the order of their first appearance:
// `classlist` the keys, `raw_classlist` the label that first produced each key, and `revmapping`
// from key to that label (filled only when the run has no user mapping).
class ClassState {
public:
    const std::vector<ClassKey>& classlist() const noexcept { return classlist_; }
    const std::vector<std::string>& raw_classlist() const noexcept { return raw_classlist_; }
    const KeyedTable<std::string>& revmapping() const noexcept { return revmapping_; }

    // Position of `key` in classlist.
    std::optional<std::size_t> position(const ClassKey& key) const;
    // Appends a key that is not yet recorded, with the label that produced it; `reverse` also
    // sets its revmapping entry. Answers the key's position.
    std::size_t record(const ClassKey& key, const std::string& label, bool reverse);

private:
    std::vector<ClassKey> classlist_;
    std::vector<std::string> raw_classlist_;
    KeyedTable<std::string> revmapping_;
    std::unordered_map<ClassKey, std::size_t> positions_;
};

// The process's one class state: what the last cleaner run recorded, kept after the run (a
// failed one included) until the next run resets it.
const ClassState& class_state();
void reset_class_state();

// `x` without the characters the cleaned table cannot carry: '"', ',', '(' and ')'.
std::string remove_bad_chars(std::string_view x);

// The encoders of one cleaner run, bound to its `rounding` (-1: none) and its user `mapping`
// (label text to class value; empty: no user mapping), which must outlive them.
class Encoders {
public:
    Encoders(long rounding, const core::Dict& mapping) : rounding_(rounding), mapping_(mapping) {}

    // An attribute cell as a number: an integer text exactly, a decimal text as its double (or,
    // with rounding, its integer part), anything else as its CRC-32. Never fails.
    Encoded convert(std::string_view cell) const;

    // The class identifier of a label cell, recording a new class in the class state: the mapped
    // value with a user mapping, the integer part of a numeric label, else the position of the
    // label's checksum. ValueError for an empty label, a label the user mapping lacks, or a
    // mapped value that is not an integer.
    Encoded convertclassid(std::string_view cell) const;

private:
    // 10 ** rounding, or nullopt when that is infinite or zero.
    std::optional<double> scale() const;
    Encoded mapped_class(const std::string& value) const;

    long rounding_;
    const core::Dict& mapping_;
};

// True when the keys are exactly the texts "0" up to their number minus one, in any order.
bool iscontiguous(const std::vector<ClassKey>& list);

// The classes numbered from 0 in the order of `list`, keyed by the label that `revmapping` holds
// for each key or, when `revmapping` is empty, by the key itself. KeyError when a non-empty
// `revmapping` lacks a key of `list`.
KeyedTable<std::size_t> makecontiguous(const std::vector<ClassKey>& list, const KeyedTable<std::string>& revmapping);

}  // namespace quvenor::client::legacy
