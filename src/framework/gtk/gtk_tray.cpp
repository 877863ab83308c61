/*
 * Publishes a tray icon as a StatusNotifierItem on the session bus with plain GDBus calls.
 * create() checks for a watcher, then exports the item interface from the introspection text along
 * with the dbusmenu menu. It takes a per-process bus name, registers that name with the watcher,
 * and watches the watcher's name so it can register again when a new watcher appears. A heap State
 * holds the spec, the registrations and the name, and is the user data of every bus callback, so
 * it keeps one address for the icon's life. Its destructor undoes whatever create() got through.
 */
#include "framework/gtk/gtk_tray.hpp"

#include "framework/gtk/gtk_dbusmenu.hpp"
#include "framework/gtk/gtk_glib.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>

namespace fw::gtk {

namespace {

// The watcher's well-known name, object path and interface; the item and its menu are exported at
// fixed paths, and the Menu property points the host to the menu's path.
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* item_iface = "org.kde.StatusNotifierItem";
// Upper bound in milliseconds for each synchronous bus call, so a stalled peer blocks the main
// thread for at most five seconds.
constexpr int call_timeout_ms = 5000;

// Introspection data for the exported item object; item_property answers the listed properties and
// item_method every listed method.
constexpr const char* introspection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Builds the a(iiay) pixmap list: one entry of width, height and ARGB bytes when the image is
// present and its byte count matches, else an empty list. A 16 by 16 image needs 16*16*4 = 1024
// bytes; 1023 bytes give no picture.
GVariant* pixmaps(const std::optional<SniImage>& image) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    if (image && image->width > 0 && image->height > 0 &&
        image->rgba.size() == std::size_t{image->width} * image->height * 4) {
        const std::vector<std::uint8_t> argb = rgba_to_argb32_network(image->rgba);
        GVariant* bytes =
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        // The @ay format takes the floating byte array into the tuple, so no separate unref is
        // needed.
        g_variant_builder_add(&b, "(ii@ay)", static_cast<gint32>(image->width),
                              static_cast<gint32>(image->height), bytes);
    }
    return g_variant_builder_end(&b);
}

// Numbers the instances of this process, so each icon takes a bus name of its own.
std::atomic<int> g_instance_counter{0};

} // namespace

struct SniTray::State {
    SniTraySpec spec;
    GObjectPtr<GDBusConnection> bus;
    GDBusNodeInfo* node = nullptr;
    guint item_reg = 0;
    std::unique_ptr<DbusMenu> menu;
    guint watcher_watch = 0;
    std::string name;
    std::string watcher_owner; // unique bus name of the watcher we are registered with

    // Teardown runs in order: the menu first, then the watch so no watcher callback sees a dying
    // State, then the object export and the bus name. Each step is skipped when create() failed
    // before reaching it.
    ~State() {
        menu.reset();
        if (watcher_watch != 0) {
            g_bus_unwatch_name(watcher_watch);
        }
        if (bus) {
            if (item_reg != 0) {
                g_dbus_connection_unregister_object(bus.get(), item_reg);
            }
            if (!name.empty()) {
                g_dbus_connection_call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "ReleaseName",
                                       g_variant_new("(s)", name.c_str()), nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
            }
            // Replies still queued (the click on a "quit" item among them) go out before we do.
            g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
        }
        if (node != nullptr) {
            g_dbus_node_info_unref(node);
        }
    }

    // Sends the item's bus name to the watcher, then records the watcher's unique name; a failed
    // owner lookup is not an error and keeps the previous owner.
    Status register_with_watcher() {
        GError* error = nullptr;
        GVariantPtr reply{g_dbus_connection_call_sync(
            bus.get(), watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
            g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
            call_timeout_ms, nullptr, &error)};
        if (!reply) {
            return err("the StatusNotifierWatcher refused the tray icon: " +
                       take_error(error, "no reply"));
        }
        GVariantPtr owner{g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetNameOwner", g_variant_new("(s)", watcher_name), G_VARIANT_TYPE("(s)"),
            G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr)};
        if (owner) {
            const gchar* unique = nullptr;
            // The (&s) format borrows the string from the reply, so it is copied into
            // watcher_owner while the reply is alive.
            g_variant_get(owner.get(), "(&s)", &unique);
            watcher_owner = unique;
        }
        return {};
    }
};

namespace {

// Replies to every method with no value before running the callback, so the reply is already
// queued if the callback destroys the icon; the destructor's flush then sends it.
void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* s = static_cast<SniTray::State*>(data);
    (void)params; // the pointer position and scroll amounts are not used
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (g_strcmp0(method, "Activate") == 0 && s->spec.on_activate) {
        s->spec.on_activate();
    } else if (g_strcmp0(method, "SecondaryActivate") == 0 && s->spec.on_secondary_activate) {
        s->spec.on_secondary_activate();
    }
    // The menu is published through the Menu property, which the host opens itself on a right
    // click; ContextMenu and Scroll have no action of their own.
}

// Answers property reads from the spec: the title repeats the tooltip, icon names are empty so
// hosts draw the pixmap, and the status is always Active. Unknown names get an UnknownProperty
// error.
GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* property, GError** error, gpointer data) {
    auto* s = static_cast<SniTray::State*>(data);
    const std::string p = property;
    if (p == "Category") {
        return g_variant_new_string("ApplicationStatus");
    }
    if (p == "Id") {
        return g_variant_new_string(s->spec.id.c_str());
    }
    if (p == "Title") {
        return g_variant_new_string(s->spec.tooltip.c_str());
    }
    if (p == "Status") {
        return g_variant_new_string("Active");
    }
    if (p == "WindowId") {
        return g_variant_new_int32(0);
    }
    if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" ||
        p == "AttentionMovieName") {
        return g_variant_new_string("");
    }
    if (p == "IconPixmap") {
        return pixmaps(s->spec.icon);
    }
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") {
        return pixmaps(std::nullopt);
    }
    if (p == "ToolTip") {
        // ToolTip is (icon name, icon pixmaps, title, text); only the title is filled, with the
        // tooltip.
        return g_variant_new("(s@a(iiay)ss)", "", pixmaps(std::nullopt), s->spec.tooltip.c_str(),
                             "");
    }
    if (p == "ItemIsMenu") {
        return g_variant_new_boolean(s->spec.item_is_menu);
    }
    if (p == "Menu") {
        return g_variant_new_object_path(menu_path);
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

const GDBusInterfaceVTable item_vtable = {item_method, item_property, nullptr, {}};

void watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    // A panel that restarts brings up a new watcher, which knows nothing of us yet. The first
    // report names the watcher that create() registered with.
    auto* s = static_cast<SniTray::State*>(data);
    // Only a different unique owner triggers registration; a report matching the owner recorded by
    // register_with_watcher is ignored, and a refusal here is dropped.
    if (s->watcher_owner != owner) {
        s->watcher_owner = owner;
        (void)s->register_with_watcher();
    }
}

} // namespace

// Reorders each pixel from R,G,B,A to A,R,G,B: bytes 10,20,30,255 become 255,10,20,30. Trailing
// bytes that do not form a whole pixel are dropped, so 10 input bytes give 8.
std::vector<std::uint8_t> rgba_to_argb32_network(const std::vector<std::uint8_t>& rgba) {
    std::vector<std::uint8_t> out(rgba.size() - rgba.size() % 4);
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        out[i] = rgba[i + 3];
        out[i + 1] = rgba[i];
        out[i + 2] = rgba[i + 1];
        out[i + 3] = rgba[i + 2];
    }
    return out;
}

// Each step needs the previous one; on any failure the State is destroyed and its destructor
// undoes only what was already set up.
Result<std::unique_ptr<SniTray>> SniTray::create(SniTraySpec spec) {
    auto s = std::make_unique<State>();
    s->spec = std::move(spec);
    GError* error = nullptr;
    s->bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!s->bus) {
        return err("no session bus: " + take_error(error, "unknown error"));
    }

    GVariantPtr owner{g_dbus_connection_call_sync(
        s->bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", watcher_name), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &error)};
    if (!owner) {
        return err("cannot ask the session bus for a StatusNotifierWatcher: " +
                   take_error(error, "no reply"));
    }
    gboolean has_watcher = FALSE;
    g_variant_get(owner.get(), "(b)", &has_watcher);
    if (!has_watcher) {
        return err("no StatusNotifierWatcher on the session bus");
    }

    s->node = g_dbus_node_info_new_for_xml(introspection, &error);
    if (s->node == nullptr) {
        return err(take_error(error, "bad interface description"));
    }
    // The State pointer is the user data of both handlers and is not freed by the registration;
    // the State's destructor unregisters it.
    s->item_reg = g_dbus_connection_register_object(
        s->bus.get(), item_path, g_dbus_node_info_lookup_interface(s->node, item_iface),
        &item_vtable, s.get(), nullptr, &error);
    if (s->item_reg == 0) {
        return err("cannot export the tray icon: " + take_error(error, "unknown error"));
    }
    // The menu entries and the menu callback move out of the spec into the dbusmenu object, so the
    // State's spec no longer holds them.
    auto menu = DbusMenu::publish(s->bus.get(), menu_path, std::move(s->spec.menu),
                                  std::move(s->spec.on_menu));
    if (!menu) {
        return err(menu.error());
    }
    s->menu = std::move(*menu);

    // The process id plus the instance counter; for example, the second icon of process 4242 takes
    // org.kde.StatusNotifierItem-4242-2.
    const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
                             std::to_string(++g_instance_counter);
    GVariantPtr granted{g_dbus_connection_call_sync(
        s->bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name.c_str(), 4u /* DO_NOT_QUEUE */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &error)};
    if (!granted) {
        return err("cannot take the bus name " + name + ": " + take_error(error, "no reply"));
    }
    guint32 code = 0;
    g_variant_get(granted.get(), "(u)", &code);
    // Any answer other than primary ownership fails the call.
    if (code != 1 /* PRIMARY_OWNER */) {
        return err("the bus name " + name + " is taken");
    }
    // Set only once the name is owned, so the destructor releases only a name this icon holds.
    s->name = name;

    if (Status registered = s->register_with_watcher(); !registered) {
        return err(registered.error());
    }
    // The watch starts after the first registration; its first report names the same watcher and
    // so does not register twice.
    s->watcher_watch =
        g_bus_watch_name_on_connection(s->bus.get(), watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       watcher_appeared, nullptr, s.get(), nullptr);
    return std::unique_ptr<SniTray>(new SniTray(std::move(s)));
}

SniTray::SniTray(std::unique_ptr<State> state) : state_(std::move(state)) {}
SniTray::~SniTray() = default;

// Both setters forward to the published menu, which finds the entry by key and fails for unknown
// keys.
Status SniTray::set_label(std::uint64_t key, std::string label) {
    return state_->menu->set_label(key, std::move(label));
}

Status SniTray::set_checked(std::uint64_t key, bool checked) {
    return state_->menu->set_checked(key, checked);
}

} // namespace fw::gtk
