// The desktop services: desktop notifications, the opener, global shortcuts and the tray icon.
// The front classes here are handles that any thread may use; each operation runs on the main
// thread and fails when the service refuses it or is unavailable, or the application has ended.
#pragma once

#include "base/result.hpp"
#include "framework/image.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

class App;
namespace detail {
class Core;
class TrayRegistry;
} // namespace detail

// --- Desktop notifications ---

class Notifications {
public:
    // Title and body are plain text: the desktop shows each exactly as given, never as markup.
    Status show(std::string title, std::string body) const;

private:
    friend class App;
    explicit Notifications(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::Core> core_;
};

// --- Opener: the system's default handler for a URL (browser, mail program) ---

class Opener {
public:
    // Hands a web (http, https) or mail (mailto) address to the desktop's default handler of
    // its scheme; any other address is refused.
    Status open_url(std::string url) const;

private:
    friend class App;
    explicit Opener(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::Core> core_;
};

// --- Global shortcuts ---

enum Modifier : unsigned {
    ModShift = 1u << 0,
    ModControl = 1u << 1,
    ModAlt = 1u << 2,
    ModMeta = 1u << 3, // the Super (logo) key
};

// A key combination: modifiers and a physical key named by its UI Events "code" ("KeyM").
struct Accelerator {
    unsigned modifiers = 0;
    std::string code;

    // "Shift+Control+Alt+Meta+KeyM" (only the modifiers that are set, in this order)
    std::string to_string() const;
    bool operator==(const Accelerator&) const = default;
};

enum class ShortcutState { Pressed, Released };

using ShortcutHandler = std::function<void(const Accelerator&, ShortcutState)>;

class GlobalShortcuts {
public:
    // Registers the combination system-wide; its presses and releases go to the handler on the
    // main thread. Fails with the service's refusal text (for example when it is taken).
    Status register_shortcut(const Accelerator& accelerator, ShortcutHandler handler) const;
    Status unregister_shortcut(const Accelerator& accelerator) const;
    bool is_registered(const Accelerator& accelerator) const;

private:
    friend class App;
    explicit GlobalShortcuts(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::Core> core_;
};

// --- What the desktop allows ---

// What the desktop lets a program do with its windows and keys. An X11 desktop allows all of it;
// Wayland lets no client keep its window above others, place it or learn where it is, or take
// keys meant for other programs.
struct DesktopAbilities {
    bool keep_above = true;       // a window kept above the others
    bool place_windows = true;    // a window placed, and its place reported
    bool global_shortcuts = true; // key combinations taken system-wide

    bool operator==(const DesktopAbilities&) const = default;
};

// --- Tray icon and its menu ---

enum class MenuItemKind { Plain, Check, Separator };

struct MenuItemSpec {
    MenuItemKind kind = MenuItemKind::Plain;
    std::string id; // reported by menu events; empty for separators
    std::string label;
    bool checked = false; // check items
    bool enabled = true;
};

// One menu item; the handle stays valid for the life of the application.
class MenuItem {
public:
    const std::string& id() const { return id_; }
    MenuItemKind kind() const { return kind_; }
    std::uint64_t key() const { return key_; } // unique per application
    Status set_text(std::string label) const;
    Status set_checked(bool checked) const; // check items only

private:
    friend class detail::TrayRegistry;
    MenuItem(std::shared_ptr<detail::Core> core, std::uint64_t key, std::string id,
             MenuItemKind kind)
        : core_(std::move(core)), key_(key), id_(std::move(id)), kind_(kind) {}
    std::shared_ptr<detail::Core> core_;
    std::uint64_t key_;
    std::string id_;
    MenuItemKind kind_;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

// A click on the tray icon arrives as its press and its release.
struct TrayClick {
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Up;
};

struct MenuEvent {
    std::string id; // the item's id
};

using MenuHandler = std::function<void(const MenuEvent&)>;
using TrayClickHandler = std::function<void(const TrayClick&)>;

struct TrayIconOptions {
    std::string id;
    std::string tooltip;
    std::optional<RgbaImage> icon;
    std::vector<MenuItem> menu; // top to bottom
    bool menu_on_left_click = true;
    MenuHandler on_menu;       // main thread
    TrayClickHandler on_click; // main thread
};

class TrayIcon {
public:
    const std::string& id() const { return id_; }

private:
    friend class detail::TrayRegistry;
    explicit TrayIcon(std::string id) : id_(std::move(id)) {}
    std::string id_;
};

class TrayIcons {
public:
    Result<MenuItem> create_item(MenuItemSpec spec) const;
    Result<TrayIcon> create_icon(TrayIconOptions options) const;

private:
    friend class App;
    explicit TrayIcons(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::Core> core_;
};

} // namespace fw
