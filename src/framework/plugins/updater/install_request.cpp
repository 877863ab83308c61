#include "framework/plugins/updater/install_request.hpp"

namespace fw {

std::vector<std::string> InstallRequest::to_args() const {
    return {package.string(), signature, version};
}

Result<InstallRequest> InstallRequest::parse_args(std::span<const std::string> args,
                                                  std::string_view step_name) {
    if (args.size() != 3)
        return err("usage: " + std::string(step_name) + " PACKAGE SIGNATURE VERSION");
    InstallRequest r{args[0], args[1], args[2]};
    if (!r.package.is_absolute())
        return err("the package must be given by an absolute path: " + args[0]);
    if (r.signature.empty() || r.version.empty())
        return err("the signature and the version must not be empty");
    return r;
}

} // namespace fw
