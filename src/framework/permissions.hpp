// The page bridge's permission table and the check made on every call from a page.
//
// Threat: a page that is not ours (the remote site shown in a window, or anything it frames or
// navigates to) calling into native code. Framework commands ("plugin:<module>|<command>") pass
// only with a grant for that exact name that admits the calling window or web view and the
// page's origin; the program's own commands pass only from the local page origin. The caller's
// labels and origin come from the backend (the web view's real URL), never from the page.
#pragma once

#include "base/result.hpp"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// Who is calling: the window and web view labels and the page's URL as the engine knows it.
struct CallerInfo {
    std::string window;
    std::string webview;
    std::string url;
    bool local_origin = false; // the page belongs to the local page origin
};

struct Grant {
    std::vector<std::string> windows;  // window labels admitted (exact match)
    std::vector<std::string> webviews; // web view labels admitted (exact match)
    bool local_origin_only = true;     // false: pages of any origin
};

struct PermissionTable {
    // Full command name -> grants for it.
    std::map<std::string, std::vector<Grant>, std::less<>> grants;

    std::size_t size() const { return grants.size(); }
};

inline constexpr std::string_view plugin_prefix = "plugin:";

// "plugin:<module>|<command>"
std::string full_command_name(std::string_view module, std::string_view command);

// The framework core's default commands, by module, in full-name form: app 8, event 4, image 5,
// menu 22, path 8, resources 1, tray 12, webview 4, window 28. A program grants them to its
// windows in the permission table of its context; the event module's four are implemented, every
// other one answers command_not_available.
const std::vector<std::string>& core_default_commands();

// "Command {} not allowed by ACL"
std::string not_allowed_by_acl(std::string_view command);

// The check made before any native code runs for a page's call.
Status check_command(const PermissionTable& table, std::string_view command,
                     const CallerInfo& caller);

} // namespace fw
