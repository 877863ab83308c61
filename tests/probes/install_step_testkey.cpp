// The install step exactly as the bundle carries it, but trusting the build folder's test release
// key instead of the publisher's: the tests' signed packages install through it.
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
    return ct::installer::main_with(args, config::updater::install_step, CT_TEST_RELEASE_PUBKEY,
                                    config::version, layout);
}
