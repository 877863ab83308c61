#include "lib/settings.hpp"

#include "base/json_kind.hpp"
#include "base/json_text.hpp"
#include "framework/arg_errors.hpp"
#include "lib/locales.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>
#include <vector>

namespace ct {

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// The longest compact text of alertPrefs that is kept.
constexpr std::size_t alert_prefs_limit = 8192;

// Levels of nested objects and arrays in the settings file, the record's own object included.
constexpr std::size_t max_depth = 127;

constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

fw::Error invalid_type(const json& v, std::string_view expected, std::string_view field) {
    std::string msg = "invalid type: ";
    msg += fw::json_kind(v);
    msg += ", expected ";
    msg += expected;
    if (!field.empty()) {
        msg += " for field `";
        msg += field;
        msg += '`';
    }
    return fw::err(std::move(msg));
}

fw::Status read_bool(bool& field, const json& v, std::string_view name) {
    if (!v.is_boolean())
        return invalid_type(v, "a boolean", name);
    field = v.get<bool>();
    return {};
}

// One member of the record: its JSON name, how it is read from a JSON value and how it is
// written. The table's order is the record's declaration order, which the array form and both
// written forms follow.
struct Field {
    std::string_view name;
    fw::Status (*read)(Settings&, const json&);
    void (*write)(fw::JsonTextWriter&, const Settings&);
};

constexpr std::array<Field, 6> fields = {{
    {"locale",
     [](Settings& s, const json& v) -> fw::Status {
         if (v.is_null())
             s.locale.reset();
         else if (v.is_string())
             s.locale = v.get<std::string>();
         else
             return invalid_type(v, "a string or null", "locale");
         return {};
     },
     [](fw::JsonTextWriter& w, const Settings& s) {
         if (s.locale)
             w.string(*s.locale);
         else
             w.null();
     }},
    {"alwaysOnTop",
     [](Settings& s, const json& v) { return read_bool(s.alwaysOnTop, v, "alwaysOnTop"); },
     [](fw::JsonTextWriter& w, const Settings& s) { w.boolean(s.alwaysOnTop); }},
    {"opacity",
     [](Settings& s, const json& v) -> fw::Status {
         if (!v.is_number())
             return invalid_type(v, "a number", "opacity");
         s.opacity = v.get<double>();
         return {};
     },
     [](fw::JsonTextWriter& w, const Settings& s) { w.number(s.opacity); }},
    {"clickThrough",
     [](Settings& s, const json& v) { return read_bool(s.clickThrough, v, "clickThrough"); },
     [](fw::JsonTextWriter& w, const Settings& s) { w.boolean(s.clickThrough); }},
    {"notify", [](Settings& s, const json& v) { return read_bool(s.notify, v, "notify"); },
     [](fw::JsonTextWriter& w, const Settings& s) { w.boolean(s.notify); }},
    {"alertPrefs",
     [](Settings& s, const json& v) -> fw::Status {
         s.alertPrefs = v;
         return {};
     },
     [](fw::JsonTextWriter& w, const Settings& s) { w.value(s.alertPrefs, 1); }},
}};

// ---- Writing ---------------------------------------------------------------------------------

std::string write_settings(const Settings& s, bool pretty) {
    fw::JsonTextWriter w(pretty);
    w.begin('{');
    for (std::size_t i = 0; i < fields.size(); ++i) {
        w.element(1, i == 0);
        w.key(fields[i].name);
        fields[i].write(w, s);
    }
    w.end('}', 0, false);
    return std::move(w).take();
}

bool compact_text_longer_than(const json& v, std::size_t limit) {
    fw::JsonTextWriter w(false, limit);
    w.value(v, 0);
    return w.over_limit();
}

// ---- Reading ---------------------------------------------------------------------------------

// Builds the value tree of a JSON text from the parser's events, refusing a key repeated in the
// record's own object and nesting deeper than max_depth. Deeper down a repeated key keeps the
// last value.
class TreeBuilder {
public:
    bool null() { return put(nullptr) != nullptr; }
    bool boolean(bool v) { return put(v) != nullptr; }
    bool number_integer(json::number_integer_t v) { return put(v) != nullptr; }
    bool number_unsigned(json::number_unsigned_t v) { return put(v) != nullptr; }
    bool number_float(json::number_float_t v, const json::string_t&) { return put(v) != nullptr; }
    bool string(json::string_t& v) { return put(std::move(v)) != nullptr; }
    bool binary(json::binary_t&) { return fail("unexpected binary value"); }
    bool start_object(std::size_t) { return open(json::object()); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_array() { return close(); }

    bool key(json::string_t& name) {
        json& object = *open_.back();
        if (open_.size() == 1 && object.contains(name))
            return fail("duplicate field `" + name + "`");
        slot_ = &object[name];
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const json::exception& e) {
        return fail(e.what());
    }

    json& root() { return root_; }
    const std::string& error() const { return error_; }

private:
    // Places a finished value where the parser is: the root, the next array element or the
    // member named by the last key. Returns where it was put.
    json* put(json v) {
        if (open_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        *slot_ = std::move(v);
        return slot_;
    }

    bool open(json container) {
        if (open_.size() >= max_depth)
            return fail("more than " + std::to_string(max_depth) + " levels of nesting");
        // Elements of an open array move only when it grows, which happens after this
        // container is closed.
        open_.push_back(put(std::move(container)));
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    json root_;
    std::vector<json*> open_; // the containers being filled, outermost first
    json* slot_ = nullptr;    // the member named by the last key
    std::string error_;
};

} // namespace

// ---- Settings --------------------------------------------------------------------------------

Settings Settings::sanitized() const {
    Settings s = *this;
    if (s.locale && !is_locale(*s.locale))
        s.locale.reset();
    if (!std::isfinite(s.opacity))
        s.opacity = 1.0;
    s.opacity = std::clamp(s.opacity, 0.4, 1.0);
    if (!s.alertPrefs.is_object() || compact_text_longer_than(s.alertPrefs, alert_prefs_limit))
        s.alertPrefs = nullptr;
    return s;
}

fw::Result<Settings> Settings::from_json(const json& value) {
    Settings s;
    if (value.is_object()) {
        for (const auto& member : value.items()) {
            const std::string& name = member.key();
            const auto it = std::find_if(fields.begin(), fields.end(),
                                         [&name](const Field& f) { return f.name == name; });
            if (it == fields.end())
                continue; // not a field: skipped whatever it holds
            if (auto st = it->read(s, member.value()); !st)
                return fw::err(st.error());
        }
        return s;
    }
    if (value.is_array()) {
        if (value.size() > fields.size())
            return fw::err("invalid length " + std::to_string(value.size()) +
                           ", expected struct Settings with at most 6 elements");
        for (std::size_t i = 0; i < value.size(); ++i)
            if (auto st = fields[i].read(s, value[i]); !st)
                return fw::err(st.error());
        return s;
    }
    return invalid_type(value, "struct Settings", {});
}

fw::Result<Settings> Settings::from_text(std::string_view text) {
    // The JSON library would skip a byte-order mark; the file must not have one.
    if (text.starts_with(utf8_bom))
        return fw::err("byte-order mark before the value");
    // The JSON reader takes a NUL byte for the end of its input and would not look past it.
    // JSON text holds none (a string carries it escaped), so the whole file is refused.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        return fw::err("NUL byte at offset " + std::to_string(nul));
    TreeBuilder builder;
    bool parsed = false;
    try {
        parsed = json::sax_parse(text.data(), text.data() + text.size(), &builder);
    } catch (const json::exception& e) {
        return fw::err(e.what());
    }
    if (!parsed)
        return fw::err(builder.error());
    return from_json(builder.root());
}

fw::Result<Settings> Settings::from_command(const json& args) {
    static constexpr std::string_view command_name = "set_settings";
    static constexpr std::string_view key_name = "settings";
    const auto member = args.is_object() ? args.find(key_name) : args.end();
    if (!args.is_object() || member == args.end())
        return fw::err(fw::invalid_args_error(key_name, command_name,
                                              fw::missing_key_reason(command_name, key_name)));
    auto read = from_json(*member);
    if (!read)
        return fw::err(fw::invalid_args_error(key_name, command_name, read.error()));
    return read;
}

std::string Settings::to_compact_json() const {
    return write_settings(*this, false);
}

std::string Settings::to_pretty_json() const {
    return write_settings(*this, true);
}

// ---- The file --------------------------------------------------------------------------------

Settings load_settings(const fs::path& path) {
    Settings s;
    // Whatever stands at the path, it costs the start no wait and no more than the bound: a FIFO
    // or a device is refused without being waited on or read, a larger file without being read.
    // A link is followed (a settings file kept with the user's other dotfiles is theirs); the
    // type and size are those of the file it leads to. Invalid UTF-8 anywhere is a parse error
    // of the JSON reader.
    if (const auto text =
            fw::read_regular_file(path, max_settings_file_bytes, fw::AtPathLink::Follow))
        if (auto read = Settings::from_text(*text))
            s = std::move(*read);
    s = s.sanitized();
    s.clickThrough = false;
    return s;
}

fw::Status save_settings(const fs::path& path, const Settings& settings) {
    fs::path temp = path;
    temp.replace_extension("json.tmp");
    // The file is the user's alone (0600), whatever the umask; a folder it makes is 0700.
    return fw::write_file_atomically(
        path, temp, settings.to_pretty_json(),
        [](detail::SaveStage stage) {
            if (detail::save_settings_hook)
                detail::save_settings_hook(stage);
        },
        0600);
}

} // namespace ct
