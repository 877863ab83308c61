// Installs an update package over a bundle folder with the updater's own install step, as a
// process of its own, so that tests/faults/install_kill.py can kill it at any moment.
//
//   ct_install_probe <package.tar.gz> <bundle folder>
//
// Exit 0 when installed; 1 with the error on standard error otherwise.
#include "framework/plugins/updater/bundle_install.hpp"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <package.tar.gz> <bundle folder>\n", argv[0]);
        return 64;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const std::vector<std::uint8_t> package{std::istreambuf_iterator<char>(in),
                                            std::istreambuf_iterator<char>()};
    // The program's own bundle: its identifier and executable.
    const fw::Status installed =
        fw::install_bundle(package, argv[2], {"com.drevisk.corveltavrin", "corvel-tavrin"});
    if (!installed.ok()) {
        std::fprintf(stderr, "%s\n", installed.error().c_str());
        return 1;
    }
    return 0;
}
