/*
 * Evaluates the template language's operators with Python's semantics on int64 and double.
 * binary() rejects undefined operands, except when a text is formatted with %, and hands over to
 * one helper per operator; each helper tries the int pair first, then mixed numbers, then texts or
 * sequences where they apply, and ends in a TypeError. Bools count as ints throughout, and an int
 * result that leaves int64 raises OverflowError instead of wrapping. equals() is the base for
 * compare(), contains() and the native dict lookup in Object, and it recurses through containers,
 * so a change to it reaches all of them.
 */
#include "templating/operators.hpp"

#include <cmath>
#include <limits>

#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "templating/text.hpp"

namespace quvenor::templating {

namespace {

using Kind = Object::Kind;

// -1, 0, 1, or 2 when unordered (nan).
int compare_numbers(const Object& a, const Object& b) {
    if (a.is_int_like() && b.is_int_like()) {
        std::int64_t x = a.int_value(), y = b.int_value();
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (a.kind() == Kind::Float && b.kind() == Kind::Float) {
        double x = a.float_value(), y = b.float_value();
        if (std::isnan(x) || std::isnan(y)) return 2;
        return x < y ? -1 : x > y ? 1 : 0;
    }
    // One int and one float: compare exactly, as Python does.
    bool flipped = a.kind() == Kind::Float;
    // Converting the int to double could round it: 9007199254740993 would become
    // 9007199254740992.0 and compare equal to that float. Truncating the float to int64 instead
    // loses nothing within the bounds tested below.
    std::int64_t i = flipped ? b.int_value() : a.int_value();
    double f = flipped ? a.float_value() : b.float_value();
    int r;
    if (std::isnan(f)) return 2;
    // The bound is 2^63, which a double holds exactly, while the largest int64 does not fit one.
    // Beyond these bounds the cast below would be undefined; infinities are settled here too.
    if (f >= 9223372036854775808.0) {
        r = -1;
    } else if (f < -9223372036854775808.0) {
        r = 1;
    } else {
        double t = std::trunc(f);
        auto ti = static_cast<std::int64_t>(t);
        if (i != ti) {
            r = i < ti ? -1 : 1;
        } else {
            // With equal whole parts the fraction decides. For 2 and 2.5 f lies above t, so the
            // int is smaller; for -2 and -2.5 f lies below t, so the int is larger.
            r = f > t ? -1 : f < t ? 1 : 0;
        }
    }
    // r was computed as int against float, so the sign turns when the float was on the left. The
    // unordered result 2 has returned earlier and is not negated.
    return flipped ? -r : r;
}

bool seq_equals(const Object& a, const Object& b) {
    // A list never equals a tuple, even with the same items.
    if (a.kind() != b.kind()) return false;
    std::size_t n = a.seq_size();
    if (n != b.seq_size()) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (!equals(a.seq_at(i), b.seq_at(i))) return false;
    }
    return true;
}

bool dict_equals(const Object& a, const Object& b) {
    // With equal sizes and unique keys, finding each key of a in b is enough; b needs no second
    // pass. Order does not matter.
    if (a.dict_size() != b.dict_size()) return false;
    bool same = true;
    a.dict_each([&](const Object& k, const Object& v) {
        // dict_each cannot be stopped, so after the first mismatch the remaining items are skipped
        // here.
        if (!same) return;
        auto other = b.dict_find(k);
        if (!other || !equals(v, *other)) same = false;
    });
    return same;
}

const char* op_symbol(CompareOp op) {
    switch (op) {
        case CompareOp::Lt: return "<";
        case CompareOp::Le: return "<=";
        case CompareOp::Gt: return ">";
        case CompareOp::Ge: return ">=";
        default: return "==";
    }
}

bool order_result(CompareOp op, int c) {
    // A nan on either side makes all four orderings false.
    if (c == 2) return false;
    switch (op) {
        case CompareOp::Lt: return c < 0;
        case CompareOp::Le: return c <= 0;
        case CompareOp::Gt: return c > 0;
        case CompareOp::Ge: return c >= 0;
        default: return false;
    }
}

[[noreturn]] void overflow() { throw core::OverflowError("int too large to convert to int64"); }

[[noreturn]] void unsupported(const char* symbol, const Object& a, const Object& b) {
    throw core::TypeError(std::string("unsupported operand type(s) for ") + symbol + ": '" + type_name(a) +
                          "' and '" + type_name(b) + "'");
}

// The left operand is tested first, so its message wins when both are undefined.
void fail_if_undefined(const Object& a, const Object& b) {
    if (a.is_undefined()) a.fail_undefined();
    if (b.is_undefined()) b.fail_undefined();
}

std::string markup_side(const Object& v) { return v.is_markup() ? std::string(v.str()) : escape_text(v.str()); }

Object concat_seqs(const Object& a, const Object& b) {
    ObjectList items;
    items.reserve(a.seq_size() + b.seq_size());
    for (std::size_t i = 0; i < a.seq_size(); ++i) items.push_back(a.seq_at(i));
    for (std::size_t i = 0; i < b.seq_size(); ++i) items.push_back(b.seq_at(i));
    return a.kind() == Kind::Tuple ? Object::tuple(std::move(items)) : Object::list(std::move(items));
}

Object add(const Object& a, const Object& b) {
    if (a.is_int_like() && b.is_int_like()) {
        std::int64_t r;
        if (__builtin_add_overflow(a.int_value(), b.int_value(), &r)) overflow();
        return Object::integer(r);
    }
    if (a.is_number() && b.is_number()) return Object::number(a.float_value() + b.float_value());
    if (a.is_text() && b.is_text()) {
        // One Markup side makes the result Markup, so the plain side has to be escaped on the way
        // in.
        if (a.is_markup() || b.is_markup()) return Object::markup(markup_side(a) + markup_side(b));
        std::string s;
        s.reserve(a.str().size() + b.str().size());
        s.append(a.str()).append(b.str());
        return Object::text(std::move(s));
    }
    if (a.is_seq() && a.kind() == b.kind()) return concat_seqs(a, b);
    // A plain text or sequence on the left gets Python's concatenation message; a Markup or a
    // number on the left gets the general one below.
    if (a.kind() == Kind::Str || a.is_seq()) {
        const char* t = a.kind() == Kind::Str ? "str" : a.kind() == Kind::List ? "list" : "tuple";
        throw core::TypeError(std::string("can only concatenate ") + t + " (not \"" + type_name(b) + "\") to " + t);
    }
    unsupported("+", a, b);
}

// A zero or negative count gives an empty value of the same kind.
Object repeat(const Object& seq, std::int64_t n) {
    if (seq.is_text()) {
        std::string s;
        if (n > 0) {
            // Multiplied as doubles, so the product cannot wrap around before the limit is tested.
            if (static_cast<double>(seq.str().size()) * static_cast<double>(n) > 1e10) {
                throw core::OverflowError("repeated string is too long");
            }
            s.reserve(seq.str().size() * static_cast<std::size_t>(n));
            for (std::int64_t i = 0; i < n; ++i) s.append(seq.str());
        }
        return seq.is_markup() ? Object::markup(std::move(s)) : Object::text(std::move(s));
    }
    ObjectList items;
    if (n > 0) {
        if (static_cast<double>(seq.seq_size()) * static_cast<double>(n) > 1e9) {
            throw core::MemoryError("");
        }
        for (std::int64_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < seq.seq_size(); ++j) items.push_back(seq.seq_at(j));
        }
    }
    return seq.kind() == Kind::Tuple ? Object::tuple(std::move(items)) : Object::list(std::move(items));
}

Object multiply(const Object& a, const Object& b) {
    if (a.is_int_like() && b.is_int_like()) {
        std::int64_t r;
        if (__builtin_mul_overflow(a.int_value(), b.int_value(), &r)) overflow();
        return Object::integer(r);
    }
    if (a.is_number() && b.is_number()) return Object::number(a.float_value() * b.float_value());
    bool a_seq = a.is_text() || a.is_seq();
    bool b_seq = b.is_text() || b.is_seq();
    if (a_seq && b.is_int_like()) return repeat(a, b.int_value());
    if (b_seq && a.is_int_like()) return repeat(b, a.int_value());
    // Tested on the left first, so for two sequences the error names the type of the right one.
    if (a_seq) {
        throw core::TypeError("can't multiply sequence by non-int of type '" + type_name(b) + "'");
    }
    if (b_seq) {
        throw core::TypeError("can't multiply sequence by non-int of type '" + type_name(a) + "'");
    }
    unsupported("*", a, b);
}

// The result is a float even for two ints: 4 / 2 gives 2.0.
Object divide(const Object& a, const Object& b) {
    if (!a.is_number() || !b.is_number()) unsupported("/", a, b);
    if (b.float_value() == 0.0) {
        throw core::ZeroDivisionError(a.is_int_like() && b.is_int_like() ? "division by zero"
                                                                         : "float division by zero");
    }
    return Object::number(a.float_value() / b.float_value());
}

// Python's float divmod.
std::pair<double, double> float_divmod(double vx, double wx) {
    // fmod takes the sign of the dividend, whereas Python's remainder takes that of the divisor.
    // For -7.0 and 2.0, mod is -1.0 and div -3.0; the signs differ, so they become 1.0 and -4.0.
    // wx must not be zero, which both callers check.
    double mod = std::fmod(vx, wx);
    double div = (vx - mod) / wx;
    if (mod != 0.0) {
        if ((wx < 0) != (mod < 0)) {
            mod += wx;
            div -= 1.0;
        }
    } else {
        // A zero remainder still carries the sign of the divisor.
        mod = std::copysign(0.0, wx);
    }
    double floordiv;
    if (div != 0.0) {
        floordiv = std::floor(div);
        // div should be whole already, but rounding can leave it just under an integer, where
        // floor would land one too low.
        if (div - floordiv > 0.5) floordiv += 1.0;
    } else {
        floordiv = std::copysign(0.0, vx / wx);
    }
    return {floordiv, mod};
}

Object floor_divide(const Object& a, const Object& b) {
    if (!a.is_number() || !b.is_number()) unsupported("//", a, b);
    if (a.is_int_like() && b.is_int_like()) {
        std::int64_t x = a.int_value(), y = b.int_value();
        if (y == 0) throw core::ZeroDivisionError("integer division or modulo by zero");
        // The quotient would be 2^63, one past the largest int64, and the division itself would be
        // undefined.
        if (x == std::numeric_limits<std::int64_t>::min() && y == -1) overflow();
        std::int64_t q = x / y;
        // C++ truncates toward zero and Python rounds down. -7 // 2 truncates to -3 with a
        // remainder, and as the signs differ the result becomes -4.
        if ((x % y != 0) && ((x < 0) != (y < 0))) --q;
        return Object::integer(q);
    }
    if (b.float_value() == 0.0) throw core::ZeroDivisionError("float floor division by zero");
    return Object::number(float_divmod(a.float_value(), b.float_value()).first);
}

Object percent_args(const Object& args, bool escape_args);

Object modulo(const Object& a, const Object& b) {
    if (a.is_text()) {
        Object args = percent_args(b, a.is_markup());
        std::string s;
        try {
            s = core::py::percent_format(a.str(), *args.to_core());
        } catch (const core::TypeError& e) {
            // Lists and Undefined have __getitem__, so Python's % never finds arguments left over.
            if ((b.kind() != Kind::List && !b.is_undefined()) || std::string_view(e.what()).rfind("not all arguments converted", 0) != 0) throw;
            // The single argument was left over, so the format consumes none and an empty tuple
            // satisfies it: "abc" % [1] gives "abc".
            s = core::py::percent_format(a.str(), core::Value::tuple({}));
        }
        return a.is_markup() ? Object::markup(std::move(s)) : Object::text(std::move(s));
    }
    if (!a.is_number() || !b.is_number()) unsupported("%", a, b);
    if (a.is_int_like() && b.is_int_like()) {
        std::int64_t x = a.int_value(), y = b.int_value();
        if (y == 0) throw core::ZeroDivisionError("integer modulo by zero");
        // The remainder is 0 for any x, and returning early avoids x % -1, which is undefined for
        // the smallest int64.
        if (y == -1) return Object::integer(0);
        std::int64_t r = x % y;
        // Moves the remainder to the divisor's sign: -7 % 3 starts as -1 and becomes 2, 7 % -3
        // starts as 1 and becomes -2.
        if (r != 0 && ((r < 0) != (y < 0))) r += y;
        return Object::integer(r);
    }
    if (b.float_value() == 0.0) throw core::ZeroDivisionError("float modulo");
    return Object::number(float_divmod(a.float_value(), b.float_value()).second);
}

// False for fractions and infinities: 3.5 leaves 1.5, and fmod of an infinity is nan.
bool is_odd_integer(double x) { return std::fmod(std::fabs(x), 2.0) == 1.0; }

// Python's float.__pow__.
double float_pow(double iv, double iw) {
    // The order of these cases matters. A zero exponent gives 1.0 even for a nan base, and a base
    // of 1.0 gives 1.0 even for a nan exponent.
    if (iw == 0.0) return 1.0;
    if (std::isnan(iv)) return iv;
    if (std::isnan(iw)) return iv == 1.0 ? 1.0 : iw;
    if (std::isinf(iw)) {
        double av = std::fabs(iv);
        if (av == 1.0) return 1.0;
        // The result is infinite when the magnitude grows in the direction of the exponent: 2.0 **
        // inf and 0.5 ** -inf both are, while 0.5 ** inf is 0.0.
        if ((iw > 0.0) == (av > 1.0)) return std::fabs(iw);
        return 0.0;
    }
    if (std::isinf(iv)) {
        // Only an odd exponent keeps the sign of the base: (-inf) ** 3 is -inf, (-inf) ** 2 is inf
        // and (-inf) ** -3 is -0.0.
        bool odd = is_odd_integer(iw);
        if (iw > 0.0) return odd ? iv : std::fabs(iv);
        return odd ? std::copysign(0.0, iv) : 0.0;
    }
    if (iv == 0.0) {
        if (iw < 0.0) throw core::ZeroDivisionError("0.0 cannot be raised to a negative power");
        return is_odd_integer(iw) ? iv : 0.0;
    }
    bool negate = false;
    if (iv < 0.0) {
        if (iw != std::floor(iw)) throw core::ValueError("complex results are not supported");
        // Works on the magnitude and restores the sign at the end: (-2.0) ** 3 computes 8.0 and
        // returns -8.0.
        iv = -iv;
        negate = is_odd_integer(iw);
    }
    if (iv == 1.0) return negate ? -1.0 : 1.0;
    double r = std::pow(iv, iw);
    // Both operands are finite by now, so an infinite result can only mean overflow.
    if (std::isinf(r)) throw core::OverflowError("(34, 'Numerical result out of range')");
    return negate ? -r : r;
}

Object power(const Object& a, const Object& b) {
    if (!a.is_number() || !b.is_number()) unsupported("** or pow()", a, b);
    // A negative int exponent takes the float path below, so 2 ** -1 gives 0.5.
    if (a.is_int_like() && b.is_int_like() && b.int_value() >= 0) {
        std::int64_t base = a.int_value(), e = b.int_value(), r = 1;
        // Squares and multiplies, one exponent bit per round. For 3 ** 5, the low bit sets r to 3,
        // base goes to 9 and then 81, and the last bit gives 243.
        while (e > 0) {
            if (e & 1) {
                if (__builtin_mul_overflow(r, base, &r)) overflow();
            }
            e >>= 1;
            // Squaring is skipped once no bits remain. 2 ** 62 fits int64, but one more squaring
            // after the last bit would take base from 2^32 to 2^64 and raise a false overflow.
            if (e > 0 && __builtin_mul_overflow(base, base, &base)) overflow();
        }
        return Object::integer(r);
    }
    return Object::number(float_pow(a.float_value(), b.float_value()));
}

Object percent_arg(const Object& v, bool escape_args) {
    // A value with a core form passes unchanged, so a number stays a number for %d. The rest
    // become text first, as does a text that has to be escaped.
    if (v.to_core() && !(escape_args && v.is_text())) return v;
    if (escape_args) return Object::text(escape(v).str_ref());
    return Object::text(to_str(v));
}

Object percent_args(const Object& args, bool escape_args) {
    // A tuple supplies one argument per item, each prepared on its own.
    if (args.kind() == Kind::Tuple) {
        ObjectList items;
        for (std::size_t i = 0; i < args.seq_size(); ++i) items.push_back(percent_arg(args.seq_at(i), escape_args));
        return Object::tuple(std::move(items));
    }
    if (args.kind() == Kind::List) return Object::tuple({args});
    return percent_arg(args, escape_args);
}

}  // namespace

bool truthy(const Object& v) {
    switch (v.kind()) {
        case Kind::Undefined:
        case Kind::None: return false;
        case Kind::Bool: return v.bool_value();
        case Kind::Int: return v.int_value() != 0;
        // nan is unequal to 0.0 and so counts as true; -0.0 counts as false.
        case Kind::Float: return v.float_value() != 0.0;
        case Kind::Str:
        case Kind::Markup: return !v.str().empty();
        case Kind::List:
        case Kind::Tuple: return v.seq_size() > 0;
        case Kind::Dict: return v.dict_size() > 0;
        case Kind::Range: return v.range_size() > 0;
        case Kind::DictItems:
        case Kind::DictKeys:
        case Kind::DictValues: return v.view_dict().dict_size() > 0;
        default: return true;
    }
}

bool equals(const Object& a, const Object& b) {
    // Two undefined values are equal whatever their names, and none equals a defined value.
    if (a.is_undefined() || b.is_undefined()) return a.is_undefined() && b.is_undefined();
    if (a.is_number() && b.is_number()) return compare_numbers(a, b) == 0;
    if (a.is_text() && b.is_text()) return a.str() == b.str();
    // Applies only when both sides are document containers. A document list against a native one
    // goes on to the item-by-item comparison below.
    if (a.core_value() && b.core_value()) return *a.core_value() == *b.core_value();
    if (a.is_seq() && b.is_seq()) return seq_equals(a, b);
    if (a.is_dict() && b.is_dict()) return dict_equals(a, b);
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Kind::None: return true;
        // Ranges compare by the items they yield, not by their bounds. range(0, 3, 5) equals
        // range(0, 1, 1), as both hold just 0, so the step matters only from two items on.
        case Kind::Range: {
            std::size_t n = a.range_size();
            if (n != b.range_size()) return false;
            if (n == 0) return true;
            if (a.range_start() != b.range_start()) return false;
            return n == 1 || a.range_step() == b.range_step();
        }
        case Kind::DateTime: {
            const DateTime &x = a.as_datetime(), &y = b.as_datetime();
            return x.year == y.year && x.month == y.month && x.day == y.day && x.hour == y.hour &&
                   x.minute == y.minute && x.second == y.second && x.microsecond == y.microsecond;
        }
        default: return a.identity() == b.identity();
    }
}

void check_hashable(const Object& key) {
    switch (key.kind()) {
        case Kind::List:
        case Kind::Dict:
        case Kind::DictItems:
        case Kind::DictKeys:
        case Kind::DictValues:
            throw core::TypeError("unhashable type: '" + type_name(key) + "'");
        case Kind::Tuple:
            // A tuple is only as hashable as its items, so (1, [2]) fails with the list's type in
            // the message.
            for (std::size_t i = 0; i < key.seq_size(); ++i) check_hashable(key.seq_at(i));
            return;
        default: return;
    }
}

bool compare(CompareOp op, const Object& a, const Object& b) {
    if (op == CompareOp::Eq) return equals(a, b);
    if (op == CompareOp::Ne) return !equals(a, b);
    // Comes after Eq and Ne, so an undefined value may be tested for equality but not ordered.
    fail_if_undefined(a, b);
    if (a.is_number() && b.is_number()) return order_result(op, compare_numbers(a, b));
    if (a.is_text() && b.is_text()) return order_result(op, a.str().compare(b.str()) < 0 ? -1 : a.str() == b.str() ? 0 : 1);
    if (a.is_seq() && a.kind() == b.kind()) {
        std::size_t n = std::min(a.seq_size(), b.seq_size());
        for (std::size_t i = 0; i < n; ++i) {
            Object x = a.seq_at(i), y = b.seq_at(i);
            // The first unequal pair decides and the rest is not looked at: [1, 9] < [2, 0] is
            // true through 1 < 2. The pair may itself raise TypeError if its types have no order.
            if (!equals(x, y)) return compare(op, x, y);
        }
        std::size_t na = a.seq_size(), nb = b.seq_size();
        // No pair differed, so the shorter sequence is the smaller: [1, 2] < [1, 2, 0].
        return order_result(op, na < nb ? -1 : na > nb ? 1 : 0);
    }
    throw core::TypeError(std::string("'") + op_symbol(op) + "' not supported between instances of '" +
                          type_name(a) + "' and '" + type_name(b) + "'");
}

bool contains(const Object& container, const Object& item) {
    switch (container.kind()) {
        case Kind::Undefined: return false;
        case Kind::Str:
        case Kind::Markup:
            if (!item.is_text()) {
                throw core::TypeError("'in <string>' requires string as left operand, not " + type_name(item));
            }
            return container.str().find(item.str()) != std::string_view::npos;
        case Kind::List:
        case Kind::Tuple:
            for (std::size_t i = 0; i < container.seq_size(); ++i) {
                if (equals(container.seq_at(i), item)) return true;
            }
            return false;
        case Kind::Dict:
        case Kind::DictKeys: {
            const Object& d = container.is_dict() ? container : container.view_dict();
            // An unhashable item raises TypeError here and does not count as absent.
            return d.dict_find(item).has_value();
        }
        case Kind::DictValues: {
            bool found = false;
            container.view_dict().dict_each([&](const Object&, const Object& v) { found = found || equals(v, item); });
            return found;
        }
        case Kind::DictItems: {
            // Items are pairs, so anything but a tuple of two cannot be among them; a list of two
            // does not match either.
            if (item.kind() != Kind::Tuple || item.seq_size() != 2) return false;
            auto v = container.view_dict().dict_find(item.seq_at(0));
            return v && equals(*v, item.seq_at(1));
        }
        case Kind::Range: {
            if (!item.is_number()) return false;
            double f = item.float_value();
            if (item.kind() == Kind::Float && (f != std::trunc(f) || std::fabs(f) > 9e18)) return false;
            std::int64_t x = item.kind() == Kind::Float ? static_cast<std::int64_t>(f) : item.int_value();
            std::int64_t start = container.range_start(), step = container.range_step();
            if (container.range_size() == 0) return false;
            // start belongs to the range and stop does not, so the two tests mirror each other for
            // a falling range.
            if (step > 0 ? (x < start || x >= container.range_stop()) : (x > start || x <= container.range_stop())) {
                return false;
            }
            // x is now known to lie on the range's side of start, so the unsigned difference is
            // the true distance even where a signed one would overflow. For 7 in range(1, 10, 3)
            // the offset is 6, a multiple of 3, so it is found.
            std::uint64_t offset = step > 0 ? static_cast<std::uint64_t>(x) - static_cast<std::uint64_t>(start)
                                            : static_cast<std::uint64_t>(start) - static_cast<std::uint64_t>(x);
            std::uint64_t stride = step > 0 ? static_cast<std::uint64_t>(step) : 0 - static_cast<std::uint64_t>(step);
            return offset % stride == 0;
        }
        default:
            throw core::TypeError("argument of type '" + type_name(container) + "' is not iterable");
    }
}

Object binary(BinaryOp op, const Object& a, const Object& b) {
    // Must precede the undefined check: formatting turns an undefined argument into text through
    // to_str or escape, where other operators raise.
    if (op == BinaryOp::Mod && a.is_text()) return modulo(a, b);
    fail_if_undefined(a, b);
    switch (op) {
        case BinaryOp::Add: return add(a, b);
        case BinaryOp::Sub:
            if (a.is_int_like() && b.is_int_like()) {
                std::int64_t r;
                if (__builtin_sub_overflow(a.int_value(), b.int_value(), &r)) overflow();
                return Object::integer(r);
            }
            if (a.is_number() && b.is_number()) return Object::number(a.float_value() - b.float_value());
            // Does not return, so control cannot run on into the Mul case.
            unsupported("-", a, b);
        case BinaryOp::Mul: return multiply(a, b);
        case BinaryOp::Div: return divide(a, b);
        case BinaryOp::FloorDiv: return floor_divide(a, b);
        case BinaryOp::Mod: return modulo(a, b);
        case BinaryOp::Pow: return power(a, b);
    }
    unsupported("?", a, b);
}

Object negate(const Object& v) {
    if (v.is_undefined()) v.fail_undefined();
    if (v.is_int_like()) {
        // The smallest int64 has no positive counterpart.
        if (v.int_value() == std::numeric_limits<std::int64_t>::min()) overflow();
        return Object::integer(-v.int_value());
    }
    if (v.kind() == Kind::Float) return Object::number(-v.float_value());
    throw core::TypeError("bad operand type for unary -: '" + type_name(v) + "'");
}

Object positive(const Object& v) {
    if (v.is_undefined()) v.fail_undefined();
    // Builds a new integer so that a bool turns into an int: +true gives 1.
    if (v.is_int_like()) return Object::integer(v.int_value());
    if (v.kind() == Kind::Float) return v;
    throw core::TypeError("bad operand type for unary +: '" + type_name(v) + "'");
}

}  // namespace quvenor::templating
