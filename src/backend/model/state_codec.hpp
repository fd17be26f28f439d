// How a model state field is written to the state file and read back, so that every Value
// keeps its kind: JSON holds None, bools, ints, floats (NaN and the infinities as tokens), texts,
// lists and text-keyed dicts as they are; the rest carries a tag, a dict whose single key names it:
//   {"__ndarray__": ...}, {"__network__": ...}, {"__pca__": ...}  the kinds Value lacks, tagged the
//                                                                 same in memory and in the file
//   {"__tuple__": [items]}                                        a tuple
//   {"__dict__": [[key, value], ...]}                             a dict with a key that is no text
//                                                                 or whose single key is a tag name
#pragma once

#include "core/value.hpp"

namespace quvenor::model::state_codec {

// The file form of a value. A dict that looks tagged but does not hold a valid kind in its
// canonical form is written as a plain dict, so it reads back exactly as it was.
core::Value encode(const core::Value& v);

// The value of its file form. Each kind is checked and converted to its canonical form; a
// ValueError names the first fault.
core::Value decode(const core::Value& v);

}  // namespace quvenor::model::state_codec
