/*
 * Computes the attributes of `loop` on demand from the item list and the current index. Plain
 * values show the state at lookup, while `cycle` and `changed` are functions that hold the loop
 * object and read its state when called.
 */
#include "templating/loop.hpp"

#include "core/errors.hpp"
#include "templating/methods.hpp"
#include "templating/operators.hpp"

namespace quvenor::templating {

std::optional<Object> loop_attribute(const Object& loop, std::string_view name) {
    LoopState& l = loop.as_loop();
    auto i = static_cast<std::int64_t>(l.index0);
    auto n = static_cast<std::int64_t>(l.length());
    if (name == "index") return Object::integer(i + 1);
    if (name == "index0") return Object::integer(i);
    // On the second of three items i is 1 and n is 3, so revindex is 2 and revindex0 is 1.
    if (name == "revindex") return Object::integer(n - i);
    if (name == "revindex0") return Object::integer(n - i - 1);
    if (name == "first") return Object::boolean(i == 0);
    if (name == "last") return Object::boolean(i == n - 1);
    if (name == "length") return Object::integer(n);
    if (name == "previtem") {
        if (i == 0) return Object::undefined_hint("there is no previous item");
        return l.items[l.index0 - 1];
    }
    if (name == "nextitem") {
        if (i + 1 >= n) return Object::undefined_hint("there is no next item");
        return l.items[l.index0 + 1];
    }
    if (name == "cycle") {
        return Object::callable(std::make_shared<const BuiltinFunction>("cycle", "LoopContext", [loop](CallArgs& args) {
            // Also keeps the modulo below from dividing by zero. With two values, index0 = 3 picks
            // 3 % 2 = 1, the second.
            if (args.positional.empty()) throw core::TypeError("no items for cycling given");
            return args.positional[loop.as_loop().index0 % args.positional.size()];
        }));
    }
    if (name == "changed") {
        return Object::callable(std::make_shared<const BuiltinFunction>("changed", "LoopContext", [loop](CallArgs& args) {
            LoopState& state = loop.as_loop();
            ObjectList& last = state.last_changed;
            // The flag makes the first call report a change even without arguments, when both
            // lists are empty.
            bool same = state.changed_called && last.size() == args.positional.size();
            for (std::size_t k = 0; same && k < last.size(); ++k) same = equals(last[k], args.positional[k]);
            state.changed_called = true;
            if (same) return Object::boolean(false);
            last = args.positional;
            return Object::boolean(true);
        }));
    }
    return std::nullopt;
}

}  // namespace quvenor::templating
