/*
 * Holds the settings record, the live click-through state and the language hint behind one lock.
 * `change` applies a patch's members in their order and returns the old and new records with flags
 * for lib/settings_change.cpp to act on. `persist` copies the record and writes it under a
 * separate save lock.
 */
#include "lib/settings_model.hpp"

#include "lib/locales.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace ct {

bool SettingsChange::opacity_changed() const {
    // The difference is absolute, not relative to the opacities' size.
    return std::abs(old.opacity - now.opacity) > std::numeric_limits<double>::epsilon();
}

SettingsModel::SettingsModel(Settings loaded, std::filesystem::path file)
    : settings_(std::move(loaded)), file_(std::move(file)) {}

SettingsChange SettingsModel::change(const SettingsPatch& patch) {
    const std::lock_guard lock(mutex_);
    SettingsChange change;
    change.old = settings_;
    // The record goes first, so a flip or click-through in the same patch acts on the new
    // sanitized record.
    if (patch.record) {
        settings_ = patch.record->sanitized();
        change.whole_record = true;
        change.saves = true;
    }
    if (patch.flip_always_on_top) {
        settings_.alwaysOnTop = !settings_.alwaysOnTop;
        change.saves = true;
    }
    if (patch.click_through) {
        click_through_ = *patch.click_through;
        settings_.clickThrough = *patch.click_through;
        change.click_through_set = true;
    }
    if (patch.follow_click_through && settings_.clickThrough != click_through_) {
        click_through_ = settings_.clickThrough;
        change.click_through_set = true;
    }
    // An unknown code is dropped silently, and hint_kept stays false.
    if (patch.locale_hint && is_locale(*patch.locale_hint)) {
        locale_hint_ = *patch.locale_hint;
        change.hint_kept = true;
    }
    change.now = settings_;
    return change;
}

Settings SettingsModel::current() const {
    const std::lock_guard lock(mutex_);
    return settings_;
}

bool SettingsModel::click_through() const {
    const std::lock_guard lock(mutex_);
    return click_through_;
}

std::string SettingsModel::locale() const {
    const std::lock_guard lock(mutex_);
    if (settings_.locale)
        return *settings_.locale;
    return locale_hint_.value_or(std::string(english.code));
}

void SettingsModel::persist() const {
    // The save lock is taken first; current() then takes the record lock and releases it before
    // the file is written.
    const std::lock_guard save(save_mutex_);
    (void)save_settings(file_, current());
}

} // namespace ct
