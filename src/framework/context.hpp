// The application context: everything the program is built with and hands to the application
// builder. Built once before the application exists; read-only afterwards.
#pragma once

#include "framework/assets.hpp"
#include "framework/image.hpp"
#include "framework/permissions.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace fw {

struct PackageInfo {
    std::string name;
    std::string version; // semantic version text
    std::string authors;
    std::string description;
    std::string package_name;
};

struct Context {
    std::string product_name;
    std::string version;
    std::string identifier; // names the per-user configuration folder
    std::string content_security_policy;
    nlohmann::json plugin_settings = nlohmann::json::object(); // plugin name -> its settings
    AssetTable assets;
    std::optional<RgbaImage> default_window_icon;
    PackageInfo package;
    PermissionTable permissions;
};

} // namespace fw
