#include "installer/install_step.hpp"

#include "base/files.hpp"
#include "framework/plugins/updater/bundle_install.hpp"
#include "framework/plugins/updater/minisign.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace ct::installer {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int e) {
    return std::generic_category().message(e);
}

} // namespace

fw::Result<Request> parse_args(std::span<const std::string> args) {
    if (args.size() != 3)
        return fw::err("usage: corvel-tavrin-install PACKAGE SIGNATURE VERSION");
    Request r{args[0], args[1], args[2]};
    if (!r.package.is_absolute())
        return fw::err("the package must be given by an absolute path: " + args[0]);
    if (r.signature.empty() || r.version.empty())
        return fw::err("the signature and the version must not be empty");
    return r;
}

std::vector<std::string> to_args(const Request& request) {
    return {request.package.string(), request.signature, request.version};
}

fw::Result<std::vector<std::uint8_t>> read_package(const fs::path& path, std::uint64_t max_bytes) {
    // O_NONBLOCK: a FIFO planted at the path must not hang the step before the type check.
    fw::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return fw::err("The update package " + path.string() +
                       " cannot be read: " + errno_text(errno));
    struct stat st {};
    if (fstat(fd.get(), &st) != 0)
        return fw::err("The update package " + path.string() +
                       " cannot be read: " + errno_text(errno));
    if (!S_ISREG(st.st_mode))
        return fw::err("The update package " + path.string() + " is not a regular file");
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return fw::err("The update package " + path.string() + " is larger than " +
                       std::to_string(max_bytes) + " bytes");
    std::vector<std::uint8_t> data;
    data.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fw::err("The update package " + path.string() +
                           " cannot be read: " + errno_text(errno));
        }
        // The file may grow while it is read; the bound holds for what is read.
        if (data.size() + static_cast<std::size_t>(n) > max_bytes)
            return fw::err("The update package " + path.string() + " is larger than " +
                           std::to_string(max_bytes) + " bytes");
        data.insert(data.end(), buf, buf + n);
    }
    return data;
}

fw::Status check_marker(const fs::path& bundle, std::string_view identifier) {
    return fw::check_bundle_marker(bundle, identifier);
}

fw::Status run(const Request& request, const fs::path& bundle, std::string_view pubkey_base64,
               const fw::BundleLayout& layout) {
    if (auto marked = check_marker(bundle, layout.identifier); !marked)
        return marked;
    auto package = read_package(request.package);
    if (!package)
        return fw::err(package.error());
    // Verified again here: the process that downloaded it runs without these rights.
    if (auto verified = fw::verify_update_signature(*package, request.signature, pubkey_base64,
                                                    request.version);
        !verified)
        return verified;
    return fw::install_bundle(*package, bundle, layout);
}

int main_with(std::span<const std::string> args, std::string_view pubkey_base64,
              const fw::BundleLayout& layout) {
    const auto fail = [](const std::string& text) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return kFailed;
    };
    auto request = parse_args(args);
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
