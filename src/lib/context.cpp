/*
 * Builds the fw::Context from the configuration compiled into the program. inner fills the
 * product, version, identifier, local origin, content security policy, updater settings, window
 * icon, package information and permission grants. A broken piece of configuration goes to fatal.
 * build_context runs inner on a thread of its own with a larger stack and waits for it to end.
 */
#include "lib/context.hpp"

#include "base/files.hpp"
#include "base/semver.hpp"
#include "config/app_config.hpp"
#include "config/embedded.hpp"
#include "lib/fatal.hpp"

#include <nlohmann/json.hpp>

#include <pthread.h>

#include <optional>
#include <string>
#include <utility>

namespace ct::run {

namespace {

// The grants of the configuration: each names a command set and whom it is granted to.
fw::PermissionTable permission_table() {
    // Parsed with exceptions turned off: malformed text yields a discarded value, which is not an
    // array, so it also ends in fatal.
    const auto grants = nlohmann::json::parse(config::permissions, nullptr, false);
    if (!grants.is_array())
        fatal("the permission table of the configuration is not a list of grants");
    fw::PermissionTable table;
    for (const auto& entry : grants) {
        try {
            const auto set = entry.at("commands").get<std::string>();
            // "core:default" is the only command set recognized here; any other name goes to
            // fatal.
            if (set != "core:default")
                fatal("unknown command set in the permission table: " + set);
            const fw::Grant grant{entry.at("windows").get<std::vector<std::string>>(),
                                  entry.at("webviews").get<std::vector<std::string>>(),
                                  entry.at("localOriginOnly").get<bool>()};
            // The same grant is added to every command of the default set, and grants from several
            // entries pile up per command.
            for (const auto& command : fw::core_default_commands())
                table.grants[command].push_back(grant);
        } catch (const nlohmann::json::exception& e) {
            fatal(std::string("invalid grant in the permission table: ") + e.what());
        }
    }
    return table;
}

} // namespace

fw::Context inner(fw::AssetTable assets) {
    fw::Context context;
    context.product_name = std::string(config::product_name);

    auto version = fw::SemVer::parse(config::version);
    if (!version)
        fatal(version.error());
    // The parsed, re-printed version is stored, and the user agent and package info reuse it.
    context.version = version->to_string();

    context.identifier = std::string(config::identifier);
    context.local_origin = {std::string(config::app_page_scheme),
                            std::string(config::app_page_host)};
    context.content_security_policy = std::string(config::content_security_policy);

    context.updater.endpoints.assign(config::updater::endpoints.begin(),
                                     config::updater::endpoints.end());
    context.updater.pubkey = std::string(config::updater::pubkey);
    context.updater.user_agent = "tavrin-updater/" + context.version;
    context.updater.install_step = std::string(config::updater::install_step);

    context.assets = assets;

    const auto icon = config::default_window_icon_rgba();
    // The icon bytes are copied, and the image is square: window_icon_size is used for both width
    // and height.
    context.default_window_icon = fw::RgbaImage{std::vector<std::uint8_t>(icon.begin(), icon.end()),
                                                config::window_icon_size, config::window_icon_size};

    context.package = fw::PackageInfo{
        std::string(config::package::name), context.version, std::string(config::package::authors),
        std::string(config::package::description), std::string(config::package::package_name)};
    context.permissions = permission_table();
    return context;
}

namespace {

struct ThreadJob {
    fw::AssetTable assets;
    std::optional<fw::Context> result;
};

void* context_thread_main(void* arg) {
    auto* job = static_cast<ThreadJob*>(arg);
    // job lives on build_context's stack; the join there keeps it alive until this write is done.
    job->result.emplace(inner(job->assets));
    return nullptr;
}

} // namespace

fw::Context build_context(fw::AssetTable assets) {
    ThreadJob job{assets, std::nullopt};
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0)
        rc = pthread_attr_setstacksize(&attr, context_thread_stack);
    pthread_t thread{};
    if (rc == 0)
        rc = pthread_create(&thread, &attr, &context_thread_main, &job);
    // The attribute object is destroyed whether or not creation succeeded, since the thread no
    // longer needs it.
    pthread_attr_destroy(&attr);
    if (rc != 0)
        fatal(std::string("unable to create thread with 8MiB stack: ") + fw::errno_text(rc));
    pthread_join(thread, nullptr);
    // The join has returned, so the thread has finished writing result and it can be moved out.
    return std::move(*job.result);
}

} // namespace ct::run
