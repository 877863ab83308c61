// The shell's own texts (tray labels, the notifications it raises) in the four locales.
#pragma once

#include <string>
#include <string_view>

namespace ct {

// The text of `key` in the column of `locale` (lib/locales.hpp): "zh-TW", "ja" and "ko" pick
// their own column (exact, case-sensitive), anything else the English one. An unknown key gives "".
std::string_view tr(std::string_view locale, std::string_view key) noexcept;

// `text` with every occurrence of `placeholder` ("{v}", "{key}", "{app}") replaced by `value`.
std::string fill(std::string_view text, std::string_view placeholder, std::string_view value);

} // namespace ct
