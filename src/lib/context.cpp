#include "lib/context.hpp"

#include "config/app_config.hpp"
#include "config/embedded.hpp"
#include "framework/semver.hpp"
#include "lib/fatal.hpp"

#include <pthread.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace ct::run {

fw::Context inner(fw::AssetTable assets) {
    fw::Context context;
    context.product_name = std::string(config::product_name);

    auto version = fw::SemVer::parse(config::version);
    if (!version)
        fatal(version.error());
    context.version = version->to_string();

    context.identifier = std::string(config::identifier);
    context.content_security_policy = std::string(config::content_security_policy);

    nlohmann::json endpoints = nlohmann::json::array();
    for (const char* endpoint : config::updater::endpoints)
        endpoints.push_back(endpoint);
    context.plugin_settings = {
        {"updater",
         {{"endpoints", std::move(endpoints)},
          {"pubkey", std::string(config::updater::pubkey)},
          {"windows", {{"installMode", std::string(config::updater::windows_install_mode)}}}}}};

    context.assets = assets;

    const auto icon = config::default_window_icon_rgba();
    context.default_window_icon = fw::RgbaImage{std::vector<std::uint8_t>(icon.begin(), icon.end()),
                                                config::window_icon_size, config::window_icon_size};

    context.package = fw::PackageInfo{
        std::string(config::package::name), context.version, std::string(config::package::authors),
        std::string(config::package::description), std::string(config::package::package_name)};
    context.permissions = fw::default_permission_table();
    return context;
}

namespace {

struct ThreadJob {
    fw::AssetTable assets;
    std::optional<fw::Context> result;
};

void* context_thread_main(void* arg) {
    auto* job = static_cast<ThreadJob*>(arg);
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
    pthread_attr_destroy(&attr);
    if (rc != 0)
        fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
    return std::move(*job.result);
}

} // namespace ct::run
