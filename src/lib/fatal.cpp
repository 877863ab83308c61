#include "lib/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace ct {

void fatal(std::string_view message) noexcept {
    // Unbuffered and in one call, so the text is out before the process ends; nothing is
    // cleaned up and no handler runs.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

} // namespace ct
