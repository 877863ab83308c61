// Fatal errors: the message goes to standard error and the whole process ends at once.
#pragma once

#include <string_view>

namespace ct {

[[noreturn]] void fatal(std::string_view message) noexcept;

} // namespace ct
