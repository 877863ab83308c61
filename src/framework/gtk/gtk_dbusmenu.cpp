/*
 * Serves the tray menu to the desktop's menu host as a com.canonical.dbusmenu object: publish
 * builds a State holding the flat list of entries, parses the interface description and registers
 * menu_vtable with that State as its user data. Host calls arrive in menu_method, which looks up
 * the method name in menu_methods and hands the State to one handler; each handler answers its
 * invocation from the State's layout and properties builders. Clicks reach the ClickHandler
 * through menu_event, and set_label and set_checked change an entry in place and announce only the
 * changed property. Bus ids are positions: 0 is the root, entry i is i + 1.
 */
#include "framework/gtk/gtk_dbusmenu.hpp"

#include "framework/gtk/gtk_glib.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace fw::gtk {

namespace {

// Used both to find the interface in the parsed description and as the interface of every emitted
// signal, so it must match the name in the XML below.
constexpr const char* menu_iface = "com.canonical.dbusmenu";

constexpr const char* introspection = R"xml(<node>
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

// The host treats "_" in a label as a mnemonic marker, so each underscore is doubled to show
// literally: "Save_As" becomes "Save__As"; a label without underscores comes back unchanged.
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

// An empty name list asks for every property, which is how the host requests everything.
bool wanted(const std::vector<std::string>& names, const char* name) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

// Borrows each string with "&s" and copies it into the vector, so the result outlives the variant,
// which the callers unref right after.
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

} // namespace

struct DbusMenu::State {
    GDBusConnection* bus = nullptr;
    std::string path;
    std::vector<SniMenuEntry> entries;
    ClickHandler on_click;
    GDBusNodeInfo* node = nullptr;
    guint registration = 0;
    guint32 revision = 1;

    // Unregisters first so that no further call can reach this State, then drops the interface
    // info and the bus reference; a publish that failed part-way leaves zeros and nulls, which are
    // skipped.
    ~State() {
        if (registration != 0) {
            g_dbus_connection_unregister_object(bus, registration);
        }
        if (node != nullptr) {
            g_dbus_node_info_unref(node);
        }
        if (bus != nullptr) {
            g_object_unref(bus);
        }
    }

    // Menu ids on the bus: 0 is the root, entry i has id i + 1.
    bool valid_id(gint32 id) const {
        // Ids run from 0 to entries.size(): with three entries, 0..3 pass and 4 or -1 fail. Every
        // handler checks this before indexing entries with id - 1.
        return id >= 0 && static_cast<std::size_t>(id) <= entries.size();
    }
    // Separators are skipped, so a key shared with a separator never matches; the first
    // non-separator with the key wins.
    SniMenuEntry* entry_by_key(std::uint64_t key) {
        for (auto& e : entries) {
            if (e.kind != SniMenuEntry::Kind::Separator && e.key == key) {
                return &e;
            }
        }
        return nullptr;
    }
    // The id comes from the entry's position in the vector: the entry at index 2 has id 3. The
    // pointer must point into entries, as entry_by_key's result does.
    gint32 bus_id(const SniMenuEntry* e) const {
        return static_cast<gint32>(e - entries.data()) + 1;
    }

    // Returns a floating a{sv} holding only the requested names; the root carries only
    // children-display, a separator only its type, and visible is always true.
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
        // id has already been checked by valid_id and is not 0 here, so id - 1 is a valid index.
        const SniMenuEntry& e = entries[static_cast<std::size_t>(id) - 1];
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

    // Entries have no children of their own; only the root lists them. depth -1 means unlimited
    // and stays -1; depth 0 gives the root without children; depth 1 gives the root and each entry
    // at depth 0.
    GVariant* layout(gint32 id, gint32 depth, const std::vector<std::string>& names) const {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        if (id == 0 && depth != 0) {
            for (std::size_t i = 0; i < entries.size(); ++i) {
                // Each child layout is floating and is consumed by the "v" item of the builder.
                g_variant_builder_add(
                    &children, "v",
                    layout(static_cast<gint32>(i) + 1, depth > 0 ? depth - 1 : depth, names));
            }
        }
        return g_variant_new("(i@a{sv}av)", id, properties(id, names), &children);
    }

    // The removed list is always empty; the revision is not changed, since the layout itself stays
    // the same. A null destination sends the signal to every listener.
    void emit_menu_properties(gint32 id, std::vector<std::string> names) {
        GVariantBuilder updated;
        g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
        g_variant_builder_add(&updated, "(i@a{sv})", id, properties(id, names));
        GVariantBuilder removed;
        g_variant_builder_init(&removed, G_VARIANT_TYPE("a(ias)"));
        g_dbus_connection_emit_signal(
            bus, nullptr, path.c_str(), menu_iface, "ItemsPropertiesUpdated",
            g_variant_new("(a(ia{sv})a(ias))", &updated, &removed), nullptr);
    }

    // A menu event from the host; only "clicked" on an item with an id acts.
    bool menu_event(gint32 id, const gchar* event_id) {
        // The false result for an unknown id is the only failure; other events and events on the
        // root are accepted and ignored.
        if (!valid_id(id)) {
            return false;
        }
        if (id == 0 || g_strcmp0(event_id, "clicked") != 0) {
            return true;
        }
        const SniMenuEntry& e = entries[static_cast<std::size_t>(id) - 1];
        if (e.kind != SniMenuEntry::Kind::Separator && e.enabled && on_click) {
            const std::string item = e.id; // the handler may relabel the menu
            on_click(item);
        }
        return true;
    }
};

namespace {

// The methods of com.canonical.dbusmenu, each answering its invocation.
using MenuMethodHandler = void (*)(DbusMenu::State& s, GVariant* params,
                                   GDBusMethodInvocation* invocation);

// Answers with the current revision and the subtree under parentId; an unknown parent is reported
// as invalid arguments.
void get_layout(DbusMenu::State& s, GVariant* params, GDBusMethodInvocation* invocation) {
    gint32 parent = 0;
    gint32 depth = -1;
    GVariant* names_v = nullptr;
    g_variant_get(params, "(ii@as)", &parent, &depth, &names_v);
    const auto names = string_list(names_v);
    g_variant_unref(names_v);
    if (!s.valid_id(parent)) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no menu item %d", parent);
        return;
    }
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@(ia{sv}av))", s.revision, s.layout(parent, depth, names)));
}

// Unknown ids are left out of the answer without an error; an empty id list gives an empty array.
void get_group_properties(DbusMenu::State& s, GVariant* params, GDBusMethodInvocation* invocation) {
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
        if (s.valid_id(ids[i])) {
            g_variant_builder_add(&b, "(i@a{sv})", ids[i], s.properties(ids[i], names));
        }
    }
    g_variant_unref(ids_v);
    g_variant_unref(names_v);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &b));
}

void get_property(DbusMenu::State& s, GVariant* params, GDBusMethodInvocation* invocation) {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    GVariant* value = nullptr;
    if (s.valid_id(id)) {
        // Asking properties for just this name yields at most that one entry; ref_sink takes the
        // floating result so the holder can free it.
        GVariantPtr props{g_variant_ref_sink(s.properties(id, {name}))};
        // Null when the name is unknown or does not apply to the item, such as label on a
        // separator or toggle-state on a plain item; both cases take the error below.
        value = g_variant_lookup_value(props.get(), name, nullptr);
    }
    if (value == nullptr) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no property %s on menu item %d", name, id);
        return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    // The tuple took its own reference to value, so this one is dropped.
    g_variant_unref(value);
}

void event(DbusMenu::State& s, GVariant* params, GDBusMethodInvocation* invocation) {
    gint32 id = 0;
    const gchar* event_id = nullptr;
    GVariant* event_data = nullptr;
    guint32 timestamp = 0;
    g_variant_get(params, "(i&svu)", &id, &event_id, &event_data, &timestamp);
    g_variant_unref(event_data);
    // Reply first: the handler may run for a while, and the host only waits for the ack.
    if (!s.valid_id(id)) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no menu item %d", id);
        return;
    }
    // The event name is borrowed from params, which the invocation owns; it is copied before the
    // reply releases it.
    const std::string name = event_id;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    s.menu_event(id, name.c_str());
}

// Unknown ids are returned as idErrors while the valid events are kept, in order, to run after the
// reply; their names are copied for the same reason as in event.
void event_group(DbusMenu::State& s, GVariant* params, GDBusMethodInvocation* invocation) {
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
        if (s.valid_id(id)) {
            events.emplace_back(id, event_id);
        } else {
            g_variant_builder_add(&errors, "i", id);
        }
    }
    g_variant_iter_free(it);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    for (const auto& [event_item, name] : events) {
        s.menu_event(event_item, name.c_str());
    }
}

// Only the id is checked; no update is ever requested.
void about_to_show(DbusMenu::State& s, GVariant* params, GDBusMethodInvocation* invocation) {
    gint32 id = 0;
    g_variant_get(params, "(i)", &id);
    if (!s.valid_id(id)) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no menu item %d", id);
        return;
    }
    // The layout is always current: labels and marks are pushed as they change.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
}

// updatesNeeded is always empty, and only unknown ids are reported.
void about_to_show_group(DbusMenu::State& s, GVariant* params, GDBusMethodInvocation* invocation) {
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
        if (!s.valid_id(ids[i])) {
            g_variant_builder_add(&errors, "i", ids[i]);
        }
    }
    g_variant_unref(ids_v);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", &updates, &errors));
}

struct MenuMethod {
    std::string_view name;
    MenuMethodHandler handle;
};

constexpr std::array<MenuMethod, 7> menu_methods{{
    {"GetLayout", get_layout},
    {"GetGroupProperties", get_group_properties},
    {"GetProperty", get_property},
    {"Event", event},
    {"EventGroup", event_group},
    {"AboutToShow", about_to_show},
    {"AboutToShowGroup", about_to_show_group},
}};

// Finds the handler by exact name in menu_methods; any other name gets UnknownMethod. data is the
// State given at registration.
void menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* s = static_cast<DbusMenu::State*>(data);
    for (const auto& m : menu_methods) {
        if (m.name == method) {
            m.handle(*s, params, invocation);
            return;
        }
    }
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
}

// Every property is a constant; Version is the protocol version this object speaks, and the icon
// theme path list is empty.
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

// No setter is given, which matches the read-only properties in the description.
const GDBusInterfaceVTable menu_vtable = {menu_method, menu_property, nullptr, {}};

} // namespace

Result<std::unique_ptr<DbusMenu>> DbusMenu::publish(GDBusConnection* bus, const char* path,
                                                    std::vector<SniMenuEntry> entries,
                                                    ClickHandler on_click) {
    // The State is built first so that, on any failure return, its destructor releases whatever
    // was already taken.
    auto s = std::make_unique<State>();
    s->bus = static_cast<GDBusConnection*>(g_object_ref(bus));
    s->path = path;
    s->entries = std::move(entries);
    s->on_click = std::move(on_click);
    GError* error = nullptr;
    s->node = g_dbus_node_info_new_for_xml(introspection, &error);
    if (s->node == nullptr) {
        return err(take_error(error, "bad interface description"));
    }
    // s.get() is the user data with no free function: the State stays owned by the DbusMenu and
    // unregisters itself before it is freed.
    s->registration = g_dbus_connection_register_object(
        bus, path, g_dbus_node_info_lookup_interface(s->node, menu_iface), &menu_vtable, s.get(),
        nullptr, &error);
    if (s->registration == 0) {
        return err("cannot export the tray menu: " + take_error(error, "unknown error"));
    }
    return std::unique_ptr<DbusMenu>(new DbusMenu(std::move(s)));
}

DbusMenu::DbusMenu(std::unique_ptr<State> state) : state_(std::move(state)) {}
DbusMenu::~DbusMenu() = default;

// Changes the stored label and emits just the label property for its bus id; the host escapes
// nothing itself, so properties applies escape_mnemonics on the way out.
Status DbusMenu::set_label(std::uint64_t key, std::string label) {
    SniMenuEntry* e = state_->entry_by_key(key);
    if (e == nullptr) {
        return err("no such menu item in the tray menu");
    }
    e->label = std::move(label);
    state_->emit_menu_properties(state_->bus_id(e), {"label"});
    return {};
}

// Plain items and separators are refused as well as unknown keys; only toggle-state is announced,
// as 1 or 0.
Status DbusMenu::set_checked(std::uint64_t key, bool checked) {
    SniMenuEntry* e = state_->entry_by_key(key);
    if (e == nullptr || e->kind != SniMenuEntry::Kind::Check) {
        return err("no such check item in the tray menu");
    }
    e->checked = checked;
    state_->emit_menu_properties(state_->bus_id(e), {"toggle-state"});
    return {};
}

} // namespace fw::gtk
