// A bound on JSON text from outside, checked before a parser builds a value from it. The JSON
// library's parser keeps no recursion of its own, but a value nested deep enough overflows the
// stack of whatever later copies, compares or writes it, since those walk it recursively.
#pragma once

#include <cstddef>
#include <string_view>

namespace fw {

// The deepest nesting of objects and arrays in the text, strings skipped (with their escapes),
// counted no further than `limit + 1`: a result above `limit` means "deeper than the limit",
// found without reading the rest. Exact for valid JSON text; for other text it is some count,
// and the parser refuses that text anyway.
std::size_t json_nesting(std::string_view text, std::size_t limit);

} // namespace fw
