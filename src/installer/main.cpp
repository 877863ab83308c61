// corvel-tavrin-install: the install step of an update, run as root through pkexec when the
// bundle's folder is not writable by the user (see install_step.hpp).
#include "base/files.hpp"
#include "config/app_config.hpp"
#include "framework/plugins/updater/bundle_install.hpp"
#include "installer/install_step.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    umask(022);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    auto request = ct::installer::parse_args(args);
    if (!request) {
        std::fprintf(stderr, "%s\n", request.error().c_str());
        return ct::installer::kFailed;
    }
    // The bundle is the folder of this executable; nothing the caller says can move it.
    auto executable = fw::running_executable();
    if (!executable) {
        std::fprintf(stderr, "%s\n", executable.error().c_str());
        return ct::installer::kFailed;
    }
    const fw::BundleLayout layout{std::string(config::identifier),
                                  std::string(config::package::package_name)};
    auto done =
        ct::installer::run(*request, executable->parent_path(), config::updater::pubkey, layout);
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().c_str());
        return ct::installer::kFailed;
    }
    return 0;
}
