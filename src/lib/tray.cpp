#include "lib/tray.hpp"

namespace ct {

fw::Status build_tray(const fw::App&) {
    return fw::err("the tray menu is not part of this build yet");
}

void retitle_tray(const fw::App&) {}

} // namespace ct
