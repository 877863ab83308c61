#include "installer/install_step.hpp"

#include "base/files.hpp"
#include "framework/plugins/updater/minisign.hpp"

#include <unistd.h>

#include <cstdio>

namespace ct::installer {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view refused = "The update cannot be installed with administrator rights: ";

} // namespace

fw::Result<std::string> read_package(const fs::path& path, std::uint64_t max_bytes) {
    auto data = fw::read_regular_file(path, max_bytes);
    if (!data)
        return fw::err("The update package " + path.string() + " " + data.error());
    return data;
}

fw::Result<fw::SemVer> newer_signed_version(std::string_view trusted_comment,
                                            std::string_view own_version) {
    const auto field = fw::signed_version_field(trusted_comment);
    if (!field)
        return fw::err(std::string(refused) + "its signature names no version");
    const std::string named(*field);
    auto version = fw::SemVer::parse_lenient(named);
    if (!version)
        return fw::err(std::string(refused) + "it was signed for version " + named +
                       ", which is no semantic version");
    const auto own = fw::SemVer::parse(own_version);
    if (!own)
        return fw::err(std::string(refused) + "the install step's own version " +
                       std::string(own_version) + " is no semantic version");
    // By precedence, as the update check decides: build metadata takes no part.
    if (fw::precedence(*version, *own) <= 0)
        return fw::err(std::string(refused) + "it was signed for version " + named +
                       ", which is not newer than the installed version " + own->to_string());
    return version;
}

fw::Status run(const fw::InstallRequest& request, const fs::path& bundle,
               std::string_view pubkey_base64, std::string_view own_version,
               const fw::BundleLayout& layout) {
    if (auto marked = fw::check_bundle_marker(bundle, layout.identifier); !marked)
        return marked;
    auto package = read_package(request.package);
    if (!package)
        return fw::err(package.error());
    const std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t*>(package->data()), package->size());
    // Verified again here: the process that downloaded it runs without these rights. The version
    // comes from the signed comment alone; the caller names none.
    auto comment = fw::verify_minisign(bytes, request.signature, pubkey_base64);
    if (!comment)
        return fw::err(comment.error());
    if (auto newer = newer_signed_version(*comment, own_version); !newer)
        return fw::err(newer.error());
    return fw::install_bundle(bytes, bundle, layout);
}

int main_with(std::span<const std::string> args, std::string_view step_name,
              std::string_view pubkey_base64, std::string_view own_version,
              const fw::BundleLayout& layout) {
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
    // The program checks this before it asks for the rights; checked again here, where the rights
    // are held, whoever started the step.
    if (geteuid() == 0)
        if (auto owned = fw::root_only_path(*executable); !owned)
            return fail(std::string(refused) + owned.error());
    if (auto done = run(*request, executable->parent_path(), pubkey_base64, own_version, layout);
        !done)
        return fail(done.error());
    return 0;
}

} // namespace ct::installer
