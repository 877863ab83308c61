// The settings model: the user's settings record, the live click-through state and the language
// that the panel hinted at, with the file that keeps the record across runs.
//
// Every change of the settings, whoever asks for it (the panel's set_settings and hint_locale,
// the tray's always-on-top item, the click-through item and shortcut), goes through `change`,
// which applies a patch under the model's lock and says what changed; lib/settings_change.cpp
// brings the windows, the tray, the pages and the file in line with that answer. The record the
// model was made with (the settings file, read at start) is the only value that does not come
// through `change`.
//
// Thread rules: any thread may call any member. One lock guards the record, the live state and
// the hint together; it is held only to copy values in or out, never across a window, tray,
// event, notification or file operation. `persist` holds a save lock of its own while it copies
// the record and writes it, so two saves never overlap and the file ends with the newest copy.
#pragma once

#include "lib/settings.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace ct {

// A change to the settings. The members that are set apply in this order.
struct SettingsPatch {
    // The whole record, as the panel sends it; it is sanitized before it is stored. The live
    // click-through state is left as it is (see follow_click_through).
    std::optional<Settings> record;
    // Turns alwaysOnTop to its opposite.
    bool flip_always_on_top = false;
    // Sets the live click-through state and the setting, even to the state already in force.
    std::optional<bool> click_through;
    // The live click-through state takes the stored clickThrough when the two differ: the step
    // of the panel's write that comes once its Tavrin window stands.
    bool follow_click_through = false;
    // The panel's guess of the user's language, used until a language is chosen: it is kept
    // when it is one of the four codes, and changes nothing otherwise. It is no part of the
    // record and is never saved.
    std::optional<std::string> locale_hint;

    static SettingsPatch whole(Settings record) {
        SettingsPatch p;
        p.record = std::move(record);
        return p;
    }
    static SettingsPatch flip_top() {
        SettingsPatch p;
        p.flip_always_on_top = true;
        return p;
    }
    static SettingsPatch live_click_through(bool on) {
        SettingsPatch p;
        p.click_through = on;
        return p;
    }
    static SettingsPatch click_through_follows() {
        SettingsPatch p;
        p.follow_click_through = true;
        return p;
    }
    static SettingsPatch hint(std::string code) {
        SettingsPatch p;
        p.locale_hint = std::move(code);
        return p;
    }
};

// What one change did.
struct SettingsChange {
    Settings old;                   // the record before the change
    Settings now;                   // the record after it
    bool whole_record = false;      // the patch brought a whole record (the panel's write)
    bool click_through_set = false; // the live state was set, to now.clickThrough
    bool saves = false;             // the record goes to the settings file
    bool hint_kept = false;         // the panel's language hint was kept

    // The panel asked for this change itself (its write of the whole record, its language hint)
    // and learns of it from its answer.
    bool panel_knows() const { return whole_record || hint_kept; }

    bool locale_changed() const { return old.locale != now.locale; }
    bool always_on_top_changed() const { return old.alwaysOnTop != now.alwaysOnTop; }
    // Opacities closer than the machine epsilon count as equal.
    bool opacity_changed() const;
};

class SettingsModel {
public:
    SettingsModel(Settings loaded, std::filesystem::path file);
    SettingsModel(const SettingsModel&) = delete;
    SettingsModel& operator=(const SettingsModel&) = delete;

    // The one way to change the record and the live click-through state.
    SettingsChange change(const SettingsPatch& patch);

    Settings current() const;
    // Whether the Tavrin window lets clicks pass now (the live state, which is never saved).
    bool click_through() const;

    // The language the shell speaks: the stored one, else the panel's hint, else "en".
    std::string locale() const;

    // Writes the current record to the settings file (see the thread rules above); errors are
    // dropped, and the record in memory stays in force.
    void persist() const;
    const std::filesystem::path& file() const { return file_; }

private:
    mutable std::mutex mutex_;
    Settings settings_;
    bool click_through_ = false;
    std::optional<std::string> locale_hint_;
    const std::filesystem::path file_;
    mutable std::mutex save_mutex_;
};

} // namespace ct
