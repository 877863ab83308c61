#include "framework/gtk/gtk_tray.hpp"

#include "framework/gtk/gtk_glib.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace fw::gtk {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemIface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuIface = "com.canonical.dbusmenu";
constexpr int kCallTimeoutMs = 5000;

constexpr const char* kIntrospection = R"xml(<node>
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
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// dbusmenu reads a single "_" as a mnemonic marker; a literal one is written twice.
std::string escape_mnemonics(const std::string& label) {
    std::string out;
    out.reserve(label.size());
    for (char c : label) {
        out += c;
        if (c == '_') {
            out += '_';
        }
    }
    return out;
}

GVariant* pixmaps(const std::optional<SniImage>& image) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    if (image && image->width > 0 && image->height > 0 &&
        image->rgba.size() == std::size_t{image->width} * image->height * 4) {
        const std::vector<std::uint8_t> argb = rgba_to_argb32_network(image->rgba);
        GVariant* bytes =
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&b, "(ii@ay)", static_cast<gint32>(image->width),
                              static_cast<gint32>(image->height), bytes);
    }
    return g_variant_builder_end(&b);
}

bool wanted(const std::vector<std::string>& names, const char* name) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<std::string> string_list(GVariant* as) {
    std::vector<std::string> out;
    GVariantIter it;
    const gchar* s = nullptr;
    g_variant_iter_init(&it, as);
    while (g_variant_iter_next(&it, "&s", &s)) {
        out.emplace_back(s);
    }
    return out;
}

std::atomic<int> g_instance_counter{0};

} // namespace

struct SniTray::State {
    SniTraySpec spec;
    GObjectPtr<GDBusConnection> bus;
    GDBusNodeInfo* node = nullptr;
    guint item_reg = 0;
    guint menu_reg = 0;
    guint watcher_watch = 0;
    std::string name;
    std::string watcher_owner; // unique bus name of the watcher we are registered with
    guint32 revision = 1;

    ~State() {
        if (watcher_watch != 0) {
            g_bus_unwatch_name(watcher_watch);
        }
        if (bus) {
            if (item_reg != 0) {
                g_dbus_connection_unregister_object(bus.get(), item_reg);
            }
            if (menu_reg != 0) {
                g_dbus_connection_unregister_object(bus.get(), menu_reg);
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

    // Menu ids on the bus: 0 is the root, entry i has id i + 1.
    bool valid_id(gint32 id) const {
        return id >= 0 && static_cast<std::size_t>(id) <= spec.menu.size();
    }
    SniMenuEntry* entry_by_key(std::uint64_t key) {
        for (auto& e : spec.menu) {
            if (e.kind != SniMenuEntry::Kind::Separator && e.key == key) {
                return &e;
            }
        }
        return nullptr;
    }
    gint32 bus_id(const SniMenuEntry* e) const {
        return static_cast<gint32>(e - spec.menu.data()) + 1;
    }

    GVariant* properties(gint32 id, const std::vector<std::string>& names) const {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        if (id == 0) {
            if (wanted(names, "children-display")) {
                g_variant_builder_add(&b, "{sv}", "children-display",
                                      g_variant_new_string("submenu"));
            }
            return g_variant_builder_end(&b);
        }
        const SniMenuEntry& e = spec.menu[static_cast<std::size_t>(id) - 1];
        if (e.kind == SniMenuEntry::Kind::Separator) {
            if (wanted(names, "type")) {
                g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
            }
            return g_variant_builder_end(&b);
        }
        if (wanted(names, "label")) {
            g_variant_builder_add(&b, "{sv}", "label",
                                  g_variant_new_string(escape_mnemonics(e.label).c_str()));
        }
        if (wanted(names, "enabled")) {
            g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(e.enabled));
        }
        if (wanted(names, "visible")) {
            g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
        }
        if (e.kind == SniMenuEntry::Kind::Check) {
            if (wanted(names, "toggle-type")) {
                g_variant_builder_add(&b, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
            }
            if (wanted(names, "toggle-state")) {
                g_variant_builder_add(&b, "{sv}", "toggle-state",
                                      g_variant_new_int32(e.checked ? 1 : 0));
            }
        }
        return g_variant_builder_end(&b);
    }

    GVariant* layout(gint32 id, gint32 depth, const std::vector<std::string>& names) const {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        if (id == 0 && depth != 0) {
            for (std::size_t i = 0; i < spec.menu.size(); ++i) {
                g_variant_builder_add(
                    &children, "v",
                    layout(static_cast<gint32>(i) + 1, depth > 0 ? depth - 1 : depth, names));
            }
        }
        return g_variant_new("(i@a{sv}av)", id, properties(id, names), &children);
    }

    void emit_menu_properties(gint32 id, std::vector<std::string> names) {
        GVariantBuilder updated;
        g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
        g_variant_builder_add(&updated, "(i@a{sv})", id, properties(id, names));
        GVariantBuilder removed;
        g_variant_builder_init(&removed, G_VARIANT_TYPE("a(ias)"));
        g_dbus_connection_emit_signal(
            bus.get(), nullptr, kMenuPath, kMenuIface, "ItemsPropertiesUpdated",
            g_variant_new("(a(ia{sv})a(ias))", &updated, &removed), nullptr);
    }

    void emit_item_signal(const char* signal) {
        g_dbus_connection_emit_signal(bus.get(), nullptr, kItemPath, kItemIface, signal, nullptr,
                                      nullptr);
    }

    // A menu event from the host; only "clicked" on an item with an id acts.
    bool menu_event(gint32 id, const gchar* event_id) {
        if (!valid_id(id)) {
            return false;
        }
        if (id == 0 || g_strcmp0(event_id, "clicked") != 0) {
            return true;
        }
        const SniMenuEntry& e = spec.menu[static_cast<std::size_t>(id) - 1];
        if (e.kind != SniMenuEntry::Kind::Separator && e.enabled && spec.on_menu) {
            const std::string item = e.id; // the handler may relabel the menu
            spec.on_menu(item);
        }
        return true;
    }

    Status register_with_watcher() {
        GError* error = nullptr;
        GVariantPtr reply{g_dbus_connection_call_sync(
            bus.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
            g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
            kCallTimeoutMs, nullptr, &error)};
        if (!reply) {
            return err("the StatusNotifierWatcher refused the tray icon: " +
                       take_error(error, "no reply"));
        }
        GVariantPtr owner{g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetNameOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(s)"),
            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr)};
        if (owner) {
            const gchar* unique = nullptr;
            g_variant_get(owner.get(), "(&s)", &unique);
            watcher_owner = unique;
        }
        return {};
    }
};

namespace {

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
        return g_variant_new("(s@a(iiay)ss)", "", pixmaps(std::nullopt), s->spec.tooltip.c_str(),
                             "");
    }
    if (p == "ItemIsMenu") {
        return g_variant_new_boolean(s->spec.item_is_menu);
    }
    if (p == "Menu") {
        return g_variant_new_object_path(kMenuPath);
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

void menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* s = static_cast<SniTray::State*>(data);
    const std::string m = method;
    if (m == "GetLayout") {
        gint32 parent = 0;
        gint32 depth = -1;
        GVariant* names_v = nullptr;
        g_variant_get(params, "(ii@as)", &parent, &depth, &names_v);
        const auto names = string_list(names_v);
        g_variant_unref(names_v);
        if (!s->valid_id(parent)) {
            g_dbus_method_invocation_return_error(
                invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item %d", parent);
            return;
        }
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new("(u@(ia{sv}av))", s->revision, s->layout(parent, depth, names)));
    } else if (m == "GetGroupProperties") {
        GVariant* ids_v = nullptr;
        GVariant* names_v = nullptr;
        g_variant_get(params, "(@ai@as)", &ids_v, &names_v);
        const auto names = string_list(names_v);
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
        gsize n = 0;
        const auto* ids =
            static_cast<const gint32*>(g_variant_get_fixed_array(ids_v, &n, sizeof(gint32)));
        for (gsize i = 0; i < n; ++i) {
            if (s->valid_id(ids[i])) {
                g_variant_builder_add(&b, "(i@a{sv})", ids[i], s->properties(ids[i], names));
            }
        }
        g_variant_unref(ids_v);
        g_variant_unref(names_v);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &b));
    } else if (m == "GetProperty") {
        gint32 id = 0;
        const gchar* name = nullptr;
        g_variant_get(params, "(i&s)", &id, &name);
        GVariant* value = nullptr;
        if (s->valid_id(id)) {
            GVariantPtr props{g_variant_ref_sink(s->properties(id, {name}))};
            value = g_variant_lookup_value(props.get(), name, nullptr);
        }
        if (value == nullptr) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
                                                  G_DBUS_ERROR_INVALID_ARGS,
                                                  "no property %s on menu item %d", name, id);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        g_variant_unref(value);
    } else if (m == "Event") {
        gint32 id = 0;
        const gchar* event_id = nullptr;
        GVariant* event_data = nullptr;
        guint32 timestamp = 0;
        g_variant_get(params, "(i&svu)", &id, &event_id, &event_data, &timestamp);
        g_variant_unref(event_data);
        // Reply first: the handler may run for a while, and the host only waits for the ack.
        if (!s->valid_id(id)) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
                                                  G_DBUS_ERROR_INVALID_ARGS, "no menu item %d", id);
            return;
        }
        const std::string event = event_id;
        g_dbus_method_invocation_return_value(invocation, nullptr);
        s->menu_event(id, event.c_str());
    } else if (m == "EventGroup") {
        GVariantIter* it = nullptr;
        g_variant_get(params, "(a(isvu))", &it);
        std::vector<std::pair<gint32, std::string>> events;
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id = 0;
        const gchar* event_id = nullptr;
        GVariant* event_data = nullptr;
        guint32 timestamp = 0;
        while (g_variant_iter_next(it, "(i&svu)", &id, &event_id, &event_data, &timestamp)) {
            g_variant_unref(event_data);
            if (s->valid_id(id)) {
                events.emplace_back(id, event_id);
            } else {
                g_variant_builder_add(&errors, "i", id);
            }
        }
        g_variant_iter_free(it);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
        for (const auto& [event_item, name] : events) {
            s->menu_event(event_item, name.c_str());
        }
    } else if (m == "AboutToShow") {
        gint32 id = 0;
        g_variant_get(params, "(i)", &id);
        if (!s->valid_id(id)) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
                                                  G_DBUS_ERROR_INVALID_ARGS, "no menu item %d", id);
            return;
        }
        // The layout is always current: labels and marks are pushed as they change.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
        GVariant* ids_v = nullptr;
        g_variant_get(params, "(@ai)", &ids_v);
        GVariantBuilder updates;
        g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gsize n = 0;
        const auto* ids =
            static_cast<const gint32*>(g_variant_get_fixed_array(ids_v, &n, sizeof(gint32)));
        for (gsize i = 0; i < n; ++i) {
            if (!s->valid_id(ids[i])) {
                g_variant_builder_add(&errors, "i", ids[i]);
            }
        }
        g_variant_unref(ids_v);
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(aiai)", &updates, &errors));
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "no method %s", method);
    }
}

GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* property, GError** error, gpointer) {
    const std::string p = property;
    if (p == "Version") {
        return g_variant_new_uint32(3);
    }
    if (p == "TextDirection") {
        return g_variant_new_string("ltr");
    }
    if (p == "Status") {
        return g_variant_new_string("normal");
    }
    if (p == "IconThemePath") {
        return g_variant_new_strv(nullptr, 0);
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

const GDBusInterfaceVTable kItemVTable = {item_method, item_property, nullptr, {}};
const GDBusInterfaceVTable kMenuVTable = {menu_method, menu_property, nullptr, {}};

void watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    // A panel that restarts brings up a new watcher, which knows nothing of us yet. The first
    // report names the watcher that create() registered with.
    auto* s = static_cast<SniTray::State*>(data);
    if (s->watcher_owner != owner) {
        s->watcher_owner = owner;
        (void)s->register_with_watcher();
    }
}

} // namespace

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
        "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error)};
    if (!owner) {
        return err("cannot ask the session bus for a StatusNotifierWatcher: " +
                   take_error(error, "no reply"));
    }
    gboolean has_watcher = FALSE;
    g_variant_get(owner.get(), "(b)", &has_watcher);
    if (!has_watcher) {
        return err("no StatusNotifierWatcher on the session bus");
    }

    s->node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (s->node == nullptr) {
        return err(take_error(error, "bad interface description"));
    }
    s->item_reg = g_dbus_connection_register_object(
        s->bus.get(), kItemPath, g_dbus_node_info_lookup_interface(s->node, kItemIface),
        &kItemVTable, s.get(), nullptr, &error);
    if (s->item_reg == 0) {
        return err("cannot export the tray icon: " + take_error(error, "unknown error"));
    }
    s->menu_reg = g_dbus_connection_register_object(
        s->bus.get(), kMenuPath, g_dbus_node_info_lookup_interface(s->node, kMenuIface),
        &kMenuVTable, s.get(), nullptr, &error);
    if (s->menu_reg == 0) {
        return err("cannot export the tray menu: " + take_error(error, "unknown error"));
    }

    const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
                             std::to_string(++g_instance_counter);
    GVariantPtr granted{g_dbus_connection_call_sync(
        s->bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name.c_str(), 4u /* DO_NOT_QUEUE */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error)};
    if (!granted) {
        return err("cannot take the bus name " + name + ": " + take_error(error, "no reply"));
    }
    guint32 code = 0;
    g_variant_get(granted.get(), "(u)", &code);
    if (code != 1 /* PRIMARY_OWNER */) {
        return err("the bus name " + name + " is taken");
    }
    s->name = name;

    if (Status registered = s->register_with_watcher(); !registered) {
        return err(registered.error());
    }
    s->watcher_watch =
        g_bus_watch_name_on_connection(s->bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       watcher_appeared, nullptr, s.get(), nullptr);
    return std::unique_ptr<SniTray>(new SniTray(std::move(s)));
}

SniTray::SniTray(std::unique_ptr<State> state) : state_(std::move(state)) {}
SniTray::~SniTray() = default;

const std::string& SniTray::bus_name() const {
    return state_->name;
}

Status SniTray::set_label(std::uint64_t key, std::string label) {
    SniMenuEntry* e = state_->entry_by_key(key);
    if (e == nullptr) {
        return err("no such menu item in the tray menu");
    }
    e->label = std::move(label);
    state_->emit_menu_properties(state_->bus_id(e), {"label"});
    return {};
}

Status SniTray::set_checked(std::uint64_t key, bool checked) {
    SniMenuEntry* e = state_->entry_by_key(key);
    if (e == nullptr || e->kind != SniMenuEntry::Kind::Check) {
        return err("no such check item in the tray menu");
    }
    e->checked = checked;
    state_->emit_menu_properties(state_->bus_id(e), {"toggle-state"});
    return {};
}

Status SniTray::set_tooltip(std::string tooltip) {
    state_->spec.tooltip = std::move(tooltip);
    state_->emit_item_signal("NewToolTip");
    state_->emit_item_signal("NewTitle");
    return {};
}

Status SniTray::set_icon(std::optional<SniImage> icon) {
    state_->spec.icon = std::move(icon);
    state_->emit_item_signal("NewIcon");
    return {};
}

} // namespace fw::gtk
