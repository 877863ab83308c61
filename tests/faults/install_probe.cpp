// The install of an update as a process of its own, for tests/faults/install_kill.py, which kills
// it at any moment. Two forms:
//
//   ct_install_probe <package.tar.gz> <bundle folder>
//       installs the package over the bundle folder with the updater's own install
//       (fw::install_bundle); exit 0 when installed, 1 with the error on standard error.
//
//   ct_install_probe --request <package.tar.gz>
//       prints the arguments that the program hands to the bundle's install step for this package
//       (its signature read from <package.tar.gz>.sig, as the release step writes it), each
//       followed by a NUL byte: the request as the program writes it (fw::InstallRequest), for the
//       figure that runs the bundle's own step.
#include "base/files.hpp"
#include "framework/plugins/updater/bundle_install.hpp"
#include "framework/plugins/updater/install_request.hpp"

#include <sodium.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

int request(const std::filesystem::path& package) {
    const std::filesystem::path sig = package.string() + ".sig";
    const auto signature = fw::read_regular_file(sig, 64 * 1024);
    if (!signature) {
        std::fprintf(stderr, "the signature file %s %s\n", sig.c_str(), signature.error().c_str());
        return 1;
    }
    std::string base64(sodium_base64_ENCODED_LEN(signature->size(), sodium_base64_VARIANT_ORIGINAL),
                       '\0');
    sodium_bin2base64(base64.data(), base64.size(),
                      reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                      sodium_base64_VARIANT_ORIGINAL);
    base64.resize(base64.find('\0'));
    const fw::InstallRequest r{std::filesystem::absolute(package), base64};
    for (const auto& arg : r.to_args())
        std::fwrite(arg.c_str(), 1, arg.size() + 1, stdout); // with its NUL byte
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--request")
        return request(argv[2]);
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: %s <package.tar.gz> <bundle folder>\n"
                     "       %s --request <package.tar.gz>\n",
                     argv[0], argv[0]);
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
