/*
 * Keeps the core's default commands as a static table of modules and expands it into full
 * "plugin:<module>|<command>" names. It also makes the allow-or-deny decision for each call from a
 * page. check_command lets the program's own, unprefixed commands through for local-origin
 * callers. Any other call is looked up by its exact full name in the permission table. The call
 * passes if any grant listed there admits the caller, and otherwise fails with the ACL message.
 */
#include "framework/permissions.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace fw {

namespace {

// The views point at string literals, so they stay valid for the whole run.
struct Module {
    std::string_view name;
    std::vector<std::string_view> commands;
};

// The core's default command sets, module by module.
const std::array<Module, 9>& core_modules() {
    // Built once, on the first call, as a function-local static. The nine modules hold 92 commands
    // in all.
    static const std::array<Module, 9> modules{{
        {"app",
         {"name", "identifier", "version", "bundle_type", "framework_version",
          "supports_multiple_windows", "register_listener", "remove_listener"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"new",
          "new_item",
          "append",
          "prepend",
          "insert",
          "remove",
          "remove_at",
          "items",
          "get",
          "popup",
          "create_default",
          "set_app_menu",
          "set_window_menu",
          "set_help_menu",
          "text",
          "set_text",
          "is_enabled",
          "set_enabled",
          "set_accelerator",
          "is_checked",
          "set_checked",
          "set_icon"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template",
          "set_icon_temp_dir", "set_menu", "set_title", "set_tooltip", "set_visible",
          "set_show_menu_on_left_click", "set_show_menu_on_right_click"}},
        {"webview", {"list", "position", "size", "toggle_devtools"}},
        {"window",
         {"list",
          "inner_position",
          "outer_position",
          "inner_size",
          "outer_size",
          "scale_factor",
          "current_monitor",
          "primary_monitor",
          "available_monitors",
          "monitor_from_point",
          "cursor_position",
          "theme",
          "title",
          "is_focused",
          "is_focusable",
          "is_visible",
          "is_minimized",
          "is_maximized",
          "is_fullscreen",
          "is_resizable",
          "is_maximizable",
          "is_minimizable",
          "is_closable",
          "is_decorated",
          "is_always_on_top",
          "is_enabled",
          "is_ignoring_cursor_events",
          "internal_toggle_maximize"}},
    }};
    return modules;
}

// A linear scan with exact, case-sensitive comparison.
bool contains(const std::vector<std::string>& labels, std::string_view label) {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// The origin rule is checked before the labels. Matching either the window label or the web view
// label is enough, and a grant with both lists empty admits nobody.
bool admits(const Grant& grant, const CallerInfo& caller) {
    if (grant.local_origin_only && !caller.local_origin)
        return false;
    return contains(grant.windows, caller.window) || contains(grant.webviews, caller.webview);
}

} // namespace

// For example, ("event", "emit") becomes "plugin:event|emit".
std::string full_command_name(std::string_view module, std::string_view command) {
    std::string name(plugin_prefix);
    name += module;
    name += '|';
    name += command;
    return name;
}

const std::vector<std::string>& core_default_commands() {
    // Expanded once, keeping the table's order module by module, so app's eight names come first
    // and window's 28 come last.
    static const std::vector<std::string> commands = [] {
        std::vector<std::string> out;
        for (const auto& module : core_modules())
            for (auto command : module.commands)
                out.push_back(full_command_name(module.name, command));
        return out;
    }();
    return commands;
}

// For example, "plugin:menu|new" gives "Command plugin:menu|new not allowed by ACL".
std::string not_allowed_by_acl(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

Status check_command(const PermissionTable& table, std::string_view command,
                     const CallerInfo& caller) {
    // The program's own commands carry no grants: the local origin is their permission.
    if (!command.starts_with(plugin_prefix) && caller.local_origin)
        return {};
    // The std::less<> comparator lets a string_view be looked up without building a std::string.
    // Grants are tried in order, and the first one that admits the caller ends the check.
    if (auto it = table.grants.find(command); it != table.grants.end())
        for (const auto& grant : it->second)
            if (admits(grant, caller))
                return {};
    // Reached when no grant list exists for the name, when the list is empty, or when no grant in
    // it admits the caller.
    return err(not_allowed_by_acl(command));
}

} // namespace fw
