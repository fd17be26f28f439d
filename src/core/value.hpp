// The one dynamic value type of every document: run reports, measurement documents,
// model state fields, template data. Mirrors Python's None/bool/int/float/str/list/tuple/dict.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quvenor::core {

class Value;
class Dict;
using List = std::vector<Value>;

class Value {
public:
    enum class Type { None, Bool, Int, Float, Str, List, Tuple, Dict };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : data_(b) {}
    template <typename I,
              std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                   !std::is_same_v<I, char>,
                               int> = 0>
    Value(I i) : data_(static_cast<std::int64_t>(i)) {}
    Value(double d) : data_(d) {}
    Value(float d) : data_(static_cast<double>(d)) {}
    Value(const char* s) : data_(std::string(s)) {}
    Value(std::string s) : data_(std::move(s)) {}
    Value(std::string_view s) : data_(std::string(s)) {}
    Value(List l);
    Value(Dict d);

    static Value list(std::initializer_list<Value> items = {});
    static Value tuple(std::initializer_list<Value> items = {});
    static Value tuple(List items);
    static Value dict(std::initializer_list<std::pair<Value, Value>> items = {});

    Type type() const noexcept;
    // Python's type name: "NoneType", "bool", "int", "float", "str", "list", "tuple", "dict".
    const char* type_name() const noexcept;

    bool is_none() const noexcept { return type() == Type::None; }
    bool is_bool() const noexcept { return type() == Type::Bool; }
    bool is_int() const noexcept { return type() == Type::Int; }
    bool is_float() const noexcept { return type() == Type::Float; }
    bool is_number() const noexcept;  // bool, int or float, as Python's numbers
    bool is_str() const noexcept { return type() == Type::Str; }
    bool is_list() const noexcept { return type() == Type::List; }
    bool is_tuple() const noexcept { return type() == Type::Tuple; }
    bool is_sequence() const noexcept { return is_list() || is_tuple(); }
    bool is_dict() const noexcept { return type() == Type::Dict; }

    // Typed access; the wrong type is a TypeError in Python's words.
    bool as_bool() const;
    std::int64_t as_int() const;  // int or bool
    double as_float() const;      // float, int or bool, as Python's float(x) of a number
    const std::string& as_str() const;
    const List& as_list() const;  // list or tuple
    List& as_list();
    const Dict& as_dict() const;
    Dict& as_dict();

    // Python truthiness.
    bool truthy() const noexcept;

    // Container access. A missing key is a KeyError naming repr(key); a bad index an IndexError.
    std::size_t size() const;  // len(): str (code points), list, tuple, dict
    const Value& operator[](const Value& key) const;
    Value& operator[](const Value& key);  // dict: inserts None when missing
    const Value& operator[](std::size_t index) const;
    Value& operator[](std::size_t index);
    const Value& operator[](const char* key) const { return (*this)[Value(key)]; }
    Value& operator[](const char* key) { return (*this)[Value(key)]; }
    template <typename I,
              std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, std::size_t>, int> = 0>
    const Value& operator[](I index) const {
        return (*this)[static_cast<std::size_t>(index)];
    }
    template <typename I,
              std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, std::size_t>, int> = 0>
    Value& operator[](I index) {
        return (*this)[static_cast<std::size_t>(index)];
    }
    bool contains(const Value& key) const;  // dict keys only
    const Value* find(const Value& key) const;
    Value get(const Value& key, Value fallback = Value()) const;
    void append(Value item);  // list only

    // Python equality (1 == 1.0 == True, -0.0 == 0.0, nan != nan, tuple != list).
    friend bool operator==(const Value& a, const Value& b);
    friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

    // Python's hash for hashable values (scalars and tuples); TypeError otherwise.
    std::size_t hash() const;

private:
    struct Seq {
        List items;
        bool tuple = false;
    };
    std::size_t sequence_position(const Value& key) const;
    void make_unique_seq();
    void make_unique_dict();

    // Containers are shared between copies and copied on first write.
    std::variant<std::monostate, bool, std::int64_t, double, std::string, std::shared_ptr<Seq>,
                 std::shared_ptr<Dict>>
        data_;
};

// Insertion-ordered mapping with Python key semantics. Small dicts search linearly;
// larger ones keep a hash index.
class Dict {
public:
    using Item = std::pair<Value, Value>;
    using const_iterator = std::vector<Item>::const_iterator;
    using iterator = std::vector<Item>::iterator;

    Dict() = default;
    Dict(std::initializer_list<Item> items);

    std::size_t size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }
    bool contains(const Value& key) const { return find(key) != nullptr; }
    const Value* find(const Value& key) const;
    Value* find(const Value& key);
    const Value& at(const Value& key) const;  // KeyError
    Value& operator[](const Value& key);      // inserts None when missing
    // Sets a value; an existing key keeps its place (and its original key object, as Python).
    void set(const Value& key, Value value);
    bool erase(const Value& key);
    void clear();
    void reserve(std::size_t n);

    const std::vector<Item>& items() const noexcept { return items_; }
    const_iterator begin() const noexcept { return items_.begin(); }
    const_iterator end() const noexcept { return items_.end(); }
    // Values may be changed in place; keys must not be.
    iterator begin() noexcept { return items_.begin(); }
    iterator end() noexcept { return items_.end(); }

    friend bool operator==(const Dict& a, const Dict& b);

private:
    std::ptrdiff_t index_of(const Value& key) const;
    std::ptrdiff_t probe(const Value& key, std::size_t hash) const;
    void insert_slot(std::size_t hash, std::size_t position) const;
    void rebuild_index() const;

    std::vector<Item> items_;
    // Open-addressing index over items_ (slot = position + 1, 0 = empty) with each item's hash,
    // built only once a dict outgrows a linear search.
    mutable std::vector<std::uint32_t> slots_;
    mutable std::vector<std::size_t> hashes_;
};

}  // namespace quvenor::core
