#include "installer/install_step.hpp"

#include "base/files.hpp"
#include "framework/plugins/updater/minisign.hpp"

#include <cstdio>

namespace ct::installer {

namespace fs = std::filesystem;

fw::Result<std::string> read_package(const fs::path& path, std::uint64_t max_bytes) {
    auto data = fw::read_regular_file(path, max_bytes);
    if (!data)
        return fw::err("The update package " + path.string() + " " + data.error());
    return data;
}

fw::Status run(const fw::InstallRequest& request, const fs::path& bundle,
               std::string_view pubkey_base64, const fw::BundleLayout& layout) {
    if (auto marked = fw::check_bundle_marker(bundle, layout.identifier); !marked)
        return marked;
    auto package = read_package(request.package);
    if (!package)
        return fw::err(package.error());
    const std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t*>(package->data()), package->size());
    // Verified again here: the process that downloaded it runs without these rights.
    if (auto verified =
            fw::verify_update_signature(bytes, request.signature, pubkey_base64, request.version);
        !verified)
        return verified;
    return fw::install_bundle(bytes, bundle, layout);
}

int main_with(std::span<const std::string> args, std::string_view step_name,
              std::string_view pubkey_base64, const fw::BundleLayout& layout) {
    const auto fail = [](const std::string& text) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return fw::install_step_failed;
    };
    auto request = fw::InstallRequest::parse_args(args, step_name);
    if (!request)
        return fail(request.error());
    // The bundle is the folder of this executable; nothing the caller says can move it.
    auto executable = fw::running_executable();
    if (!executable)
        return fail(executable.error());
    if (auto done = run(*request, executable->parent_path(), pubkey_base64, layout); !done)
        return fail(done.error());
    return 0;
}

} // namespace ct::installer
