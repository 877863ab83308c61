// Opens an address with the desktop's default handler for its scheme (browser, mail program).
#pragma once

#include "base/result.hpp"

#include <string>

namespace fw::gtk {

Status open_uri(const std::string& uri);

} // namespace fw::gtk
