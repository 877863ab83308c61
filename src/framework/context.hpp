// The application context: everything the program is built with and hands to the application
// builder. Built once before the application exists; read-only afterwards. The framework takes
// every value it needs of the program from here, and from nowhere else.
#pragma once

#include "framework/assets.hpp"
#include "framework/image.hpp"
#include "framework/permissions.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// The scheme and host under which the framework serves the embedded front-end files
// ("tavrin-app://panel.invalid/..."). Pages served there are the program's own: they may call
// its commands (framework/permissions.hpp).
struct LocalOrigin {
    std::string scheme;
    std::string host;

    // True when the URL's scheme and host are exactly these (no user information, no port).
    bool contains(std::string_view url) const;
    // "scheme://host/" followed by the path (without its leading "/").
    std::string url(std::string_view path = "index.html") const;
};

struct PackageInfo {
    std::string name;
    std::string version; // semantic version text
    std::string authors;
    std::string description;
    std::string package_name;
};

// What the updater plugin is built from (framework/plugins/updater/updater.hpp).
struct UpdaterSettings {
    std::vector<std::string> endpoints; // tried in order; each must be https
    std::string pubkey;                 // base64 of the minisign public-key file
    std::string user_agent;             // names the updater in its requests
    // The file name of the bundle's install step, which runs with administrator rights when this
    // user may not replace the bundle (framework/plugins/updater/elevated_install.hpp).
    std::string install_step;
    // Tests only; the program leaves it unset. Certificates trusted in place of the system store
    // (verification itself stays on).
    std::filesystem::path ca_file;
};

struct Context {
    std::string product_name;
    std::string version;    // semantic version text
    std::string identifier; // names the per-user configuration folder
    LocalOrigin local_origin;
    std::string content_security_policy; // sent with the local origin's pages
    AssetTable assets;
    std::optional<RgbaImage> default_window_icon;
    PackageInfo package;
    PermissionTable permissions;
    UpdaterSettings updater;
};

// Facts of the running process, resolved once when the application is built (App::process()).
struct ProcessInfo {
    // The program's file as it was started. Resolved before anything can replace it: once an
    // update has swapped the bundle, the system names the running file by its old, removed copy.
    std::filesystem::path executable;
    // The installed bundle: the folder that holds the executable.
    std::filesystem::path bundle;
};

} // namespace fw
