#include "core/value.hpp"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <functional>

#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "core/utf8.hpp"

namespace quvenor::core {

namespace {

constexpr std::size_t kLinearLimit = 8;

[[noreturn]] void type_error(const Value& v, const char* wanted) {
    throw TypeError(std::string("expected ") + wanted + ", got " + v.type_name());
}

// Exact comparison of an int64 and a double, as Python compares int and float.
bool int_equals_float(std::int64_t i, double f) {
    if (!std::isfinite(f) || f != std::trunc(f)) return false;
    if (f < -9223372036854775808.0 || f >= 9223372036854775808.0) return false;
    return static_cast<std::int64_t>(f) == i;
}

// Spreads a hash over the index: integer keys hash to themselves and would cluster.
std::size_t spread(std::size_t h) {
    h *= 0x9e3779b97f4a7c15ULL;
    return h ^ (h >> 32);
}

std::size_t mix(std::size_t h, std::size_t v) {
    return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

}  // namespace

Value::Value(List l) : data_(std::make_shared<Seq>(Seq{std::move(l), false})) {}
Value::Value(Dict d) : data_(std::make_shared<Dict>(std::move(d))) {}

Value Value::list(std::initializer_list<Value> items) { return Value(List(items)); }

Value Value::tuple(std::initializer_list<Value> items) { return tuple(List(items)); }

Value Value::tuple(List items) {
    Value v;
    v.data_ = std::make_shared<Seq>(Seq{std::move(items), true});
    return v;
}

Value Value::dict(std::initializer_list<std::pair<Value, Value>> items) {
    Dict d;
    for (const auto& [k, v] : items) d.set(k, v);
    return Value(std::move(d));
}

Value::Type Value::type() const noexcept {
    switch (data_.index()) {
        case 0: return Type::None;
        case 1: return Type::Bool;
        case 2: return Type::Int;
        case 3: return Type::Float;
        case 4: return Type::Str;
        case 5: return std::get<5>(data_)->tuple ? Type::Tuple : Type::List;
        default: return Type::Dict;
    }
}

const char* Value::type_name() const noexcept {
    switch (type()) {
        case Type::None: return "NoneType";
        case Type::Bool: return "bool";
        case Type::Int: return "int";
        case Type::Float: return "float";
        case Type::Str: return "str";
        case Type::List: return "list";
        case Type::Tuple: return "tuple";
        case Type::Dict: return "dict";
    }
    return "object";
}

bool Value::is_number() const noexcept {
    auto t = type();
    return t == Type::Bool || t == Type::Int || t == Type::Float;
}

bool Value::as_bool() const {
    if (auto* b = std::get_if<bool>(&data_)) return *b;
    type_error(*this, "bool");
}

std::int64_t Value::as_int() const {
    if (auto* i = std::get_if<std::int64_t>(&data_)) return *i;
    if (auto* b = std::get_if<bool>(&data_)) return *b ? 1 : 0;
    type_error(*this, "int");
}

double Value::as_float() const {
    if (auto* d = std::get_if<double>(&data_)) return *d;
    if (auto* i = std::get_if<std::int64_t>(&data_)) return static_cast<double>(*i);
    if (auto* b = std::get_if<bool>(&data_)) return *b ? 1.0 : 0.0;
    type_error(*this, "float");
}

const std::string& Value::as_str() const {
    if (auto* s = std::get_if<std::string>(&data_)) return *s;
    type_error(*this, "str");
}

const List& Value::as_list() const {
    if (auto* s = std::get_if<std::shared_ptr<Seq>>(&data_)) return (*s)->items;
    type_error(*this, "list");
}

List& Value::as_list() {
    if (!std::holds_alternative<std::shared_ptr<Seq>>(data_)) type_error(*this, "list");
    make_unique_seq();
    return std::get<std::shared_ptr<Seq>>(data_)->items;
}

const Dict& Value::as_dict() const {
    if (auto* d = std::get_if<std::shared_ptr<Dict>>(&data_)) return **d;
    type_error(*this, "dict");
}

Dict& Value::as_dict() {
    if (!std::holds_alternative<std::shared_ptr<Dict>>(data_)) type_error(*this, "dict");
    make_unique_dict();
    return *std::get<std::shared_ptr<Dict>>(data_);
}

void Value::make_unique_seq() {
    auto& p = std::get<std::shared_ptr<Seq>>(data_);
    if (p.use_count() > 1) p = std::make_shared<Seq>(*p);
}

void Value::make_unique_dict() {
    auto& p = std::get<std::shared_ptr<Dict>>(data_);
    if (p.use_count() > 1) p = std::make_shared<Dict>(*p);
}

bool Value::truthy() const noexcept {
    switch (type()) {
        case Type::None: return false;
        case Type::Bool: return std::get<bool>(data_);
        case Type::Int: return std::get<std::int64_t>(data_) != 0;
        case Type::Float: return std::get<double>(data_) != 0.0;
        case Type::Str: return !std::get<std::string>(data_).empty();
        case Type::List:
        case Type::Tuple: return !std::get<std::shared_ptr<Seq>>(data_)->items.empty();
        case Type::Dict: return !std::get<std::shared_ptr<Dict>>(data_)->empty();
    }
    return false;
}

std::size_t Value::size() const {
    switch (type()) {
        case Type::Str: return utf8::length(std::get<std::string>(data_));
        case Type::List:
        case Type::Tuple: return std::get<std::shared_ptr<Seq>>(data_)->items.size();
        case Type::Dict: return std::get<std::shared_ptr<Dict>>(data_)->size();
        default:
            throw TypeError(std::string("object of type '") + type_name() + "' has no len()");
    }
}

// Position of a Python index (negative counts from the end) in a sequence, or IndexError.
std::size_t Value::sequence_position(const Value& key) const {
    if (!is_sequence() || !(key.is_int() || key.is_bool()))
        throw TypeError(std::string("'") + type_name() + "' object is not subscriptable");
    auto i = key.as_int();
    auto n = static_cast<std::int64_t>(as_list().size());
    if (i < 0) i += n;
    if (i < 0 || i >= n) throw IndexError(std::string(type_name()) + " index out of range");
    return static_cast<std::size_t>(i);
}

const Value& Value::operator[](const Value& key) const {
    if (is_dict()) return as_dict().at(key);
    return as_list()[sequence_position(key)];
}

Value& Value::operator[](const Value& key) {
    if (is_dict()) return as_dict()[key];
    return as_list()[sequence_position(key)];
}

const Value& Value::operator[](std::size_t index) const {
    return (*this)[Value(static_cast<std::int64_t>(index))];
}

Value& Value::operator[](std::size_t index) {
    return (*this)[Value(static_cast<std::int64_t>(index))];
}

bool Value::contains(const Value& key) const { return as_dict().contains(key); }

const Value* Value::find(const Value& key) const {
    return is_dict() ? as_dict().find(key) : nullptr;
}

Value Value::get(const Value& key, Value fallback) const {
    const Value* v = find(key);
    return v ? *v : std::move(fallback);
}

void Value::append(Value item) {
    if (!is_list()) type_error(*this, "list");
    as_list().push_back(std::move(item));
}

bool operator==(const Value& a, const Value& b) {
    using T = Value::Type;
    T ta = a.type(), tb = b.type();
    if (a.is_number() && b.is_number()) {
        if (ta == T::Float || tb == T::Float) {
            if (ta == T::Float && tb == T::Float) return a.as_float() == b.as_float();
            const Value& f = ta == T::Float ? a : b;
            const Value& i = ta == T::Float ? b : a;
            return int_equals_float(i.as_int(), f.as_float());
        }
        return a.as_int() == b.as_int();
    }
    if (ta != tb) return false;
    switch (ta) {
        case T::None: return true;
        case T::Str: return a.as_str() == b.as_str();
        case T::List:
        case T::Tuple: return a.as_list() == b.as_list();
        case T::Dict: return a.as_dict() == b.as_dict();
        default: return false;
    }
}

std::size_t Value::hash() const {
    switch (type()) {
        case Type::None: return 0x5bd1e995;
        case Type::Bool:
        case Type::Int: return std::hash<std::int64_t>{}(as_int());
        case Type::Float: {
            double f = std::get<double>(data_);
            if (std::isfinite(f) && f == std::trunc(f) && f >= -9223372036854775808.0 &&
                f < 9223372036854775808.0)
                return std::hash<std::int64_t>{}(static_cast<std::int64_t>(f));
            if (std::isnan(f)) return 0x7ff8;
            return std::hash<double>{}(f);
        }
        case Type::Str: return std::hash<std::string>{}(std::get<std::string>(data_));
        case Type::Tuple: {
            std::size_t h = 0x345678;
            for (const auto& item : as_list()) h = mix(h, item.hash());
            return h;
        }
        default:
            throw TypeError(std::string("unhashable type: '") + type_name() + "'");
    }
}

// ---- Dict ----

Dict::Dict(std::initializer_list<Item> items) {
    for (const auto& [k, v] : items) set(k, v);
}

void Dict::rebuild_index() const {
    slots_.clear();
    hashes_.clear();
    if (items_.size() <= kLinearLimit) return;
    std::size_t n = 32;
    while (n < items_.size() * 2) n *= 2;
    slots_.assign(n, 0);
    hashes_.reserve(std::max(items_.capacity(), items_.size()));
    for (std::size_t i = 0; i < items_.size(); ++i) {
        hashes_.push_back(items_[i].first.hash());
        insert_slot(hashes_.back(), i);
    }
}

void Dict::insert_slot(std::size_t hash, std::size_t position) const {
    std::size_t mask = slots_.size() - 1;
    std::size_t i = spread(hash) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<std::uint32_t>(position + 1);
}

std::ptrdiff_t Dict::probe(const Value& key, std::size_t hash) const {
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = spread(hash) & mask; slots_[i] != 0; i = (i + 1) & mask) {
        std::size_t pos = slots_[i] - 1;
        if (hashes_[pos] == hash && items_[pos].first == key) return static_cast<std::ptrdiff_t>(pos);
    }
    return -1;
}

std::ptrdiff_t Dict::index_of(const Value& key) const {
    if (slots_.empty()) {
        if (items_.size() > kLinearLimit) {
            rebuild_index();
        } else {
            if (!key.is_none() && !key.is_number() && !key.is_str()) (void)key.hash();
            for (std::size_t i = 0; i < items_.size(); ++i)
                if (items_[i].first == key) return static_cast<std::ptrdiff_t>(i);
            return -1;
        }
    }
    return probe(key, key.hash());
}

const Value* Dict::find(const Value& key) const {
    auto i = index_of(key);
    return i < 0 ? nullptr : &items_[static_cast<std::size_t>(i)].second;
}

Value* Dict::find(const Value& key) {
    auto i = index_of(key);
    return i < 0 ? nullptr : &items_[static_cast<std::size_t>(i)].second;
}

const Value& Dict::at(const Value& key) const {
    if (const Value* v = find(key)) return *v;
    throw KeyError(py::repr(key));
}

Value& Dict::operator[](const Value& key) {
    if (Value* v = find(key)) return *v;
    set(key, Value());
    return items_.back().second;
}

void Dict::set(const Value& key, Value value) {
    if (slots_.empty()) {
        if (Value* v = find(key)) {
            *v = std::move(value);
            return;
        }
        items_.emplace_back(key, std::move(value));
        if (items_.size() > kLinearLimit) rebuild_index();
        return;
    }
    std::size_t hash = key.hash();
    auto pos = probe(key, hash);
    if (pos >= 0) {
        items_[static_cast<std::size_t>(pos)].second = std::move(value);
        return;
    }
    items_.emplace_back(key, std::move(value));
    hashes_.push_back(hash);
    if (items_.size() * 2 > slots_.size()) {
        rebuild_index();
    } else {
        insert_slot(hash, items_.size() - 1);
    }
}

bool Dict::erase(const Value& key) {
    auto i = index_of(key);
    if (i < 0) return false;
    items_.erase(items_.begin() + i);
    rebuild_index();
    return true;
}

void Dict::clear() {
    items_.clear();
    slots_.clear();
    hashes_.clear();
}

void Dict::reserve(std::size_t n) {
    items_.reserve(n);
    if (n > kLinearLimit) hashes_.reserve(n);
}

bool operator==(const Dict& a, const Dict& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [k, v] : a.items_) {
        const Value* other = b.find(k);
        if (other == nullptr || !(*other == v)) return false;
    }
    return true;
}

}  // namespace quvenor::core
