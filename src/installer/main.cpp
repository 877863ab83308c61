// corvel-tavrin-install: the install step of an update, run as root through pkexec when the
// bundle's folder is not writable by the user (see install_step.hpp). It verifies with the
// public key built into it, and installs only a release newer than the version built into it.
#include "config/app_config.hpp"
#include "installer/install_step.hpp"

#include <sys/stat.h>

#include <string>
#include <vector>

int main(int argc, char** argv) {
    umask(022);
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const fw::BundleLayout layout{std::string(config::identifier),
                                  std::string(config::package::package_name)};
    return ct::installer::main_with(args, config::updater::install_step, config::updater::pubkey,
                                    config::version, layout);
}
