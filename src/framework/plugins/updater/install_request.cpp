/*
 * Turns an install request into the step's two arguments and reads them back, refusing a wrong
 * count, a relative package path or an empty signature.
 */
#include "framework/plugins/updater/install_request.hpp"

namespace fw {

std::vector<std::string> InstallRequest::to_args() const {
    return {package.string(), signature};
}

Result<InstallRequest> InstallRequest::parse_args(std::span<const std::string> args,
                                                  std::string_view step_name) {
    if (args.size() != 2)
        return err("usage: " + std::string(step_name) + " PACKAGE SIGNATURE");
    InstallRequest r{args[0], args[1]};
    if (!r.package.is_absolute())
        return err("the package must be given by an absolute path: " + args[0]);
    if (r.signature.empty())
        return err("the signature must not be empty");
    // Returned only once all three checks pass; to_args gives back the same two strings in the
    // same order.
    return r;
}

} // namespace fw
