#include "framework/plugins/updater/elevated_install.hpp"

#include "base/files.hpp"
#include "framework/plugins/updater/bundle_install.hpp"
#include "framework/plugins/updater/install_request.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

extern char** environ;

namespace fw {

namespace fs = std::filesystem;

namespace {

// A private folder of this user ("<program>-update-XXXXXX" in the temporary folder, mode 0700)
// that holds the verified package while the install step runs.
class PackageFile {
public:
    static Result<PackageFile> write(std::span<const std::uint8_t> bytes,
                                     std::string_view program) {
        std::string dir =
            (fs::temp_directory_path() / (std::string(program) + "-update-XXXXXX")).string();
        if (!mkdtemp(dir.data()))
            return err("The update cannot be stored for its install: " + errno_text(errno));
        PackageFile file(dir);
        UniqueFd fd(::open(file.path().c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid() ||
            !write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                  bytes.size())) ||
            !fd.close())
            return err("The update cannot be stored for its install: " + errno_text(errno));
        return file;
    }
    PackageFile(PackageFile&& other) noexcept : dir_(std::exchange(other.dir_, {})) {}
    PackageFile& operator=(PackageFile&&) = delete;
    ~PackageFile() {
        if (!dir_.empty()) {
            std::error_code ec;
            fs::remove_all(dir_, ec);
        }
    }
    fs::path path() const { return dir_ / "package.tar.gz"; }

private:
    explicit PackageFile(fs::path dir) : dir_(std::move(dir)) {}
    fs::path dir_;
};

struct Finished {
    int status = -1; // exit status, or -1 when the program did not exit normally
    std::string output;
};

// Runs a program with its standard output and error collected (the first 64 KiB), and waits.
Result<Finished> run_program(const std::vector<std::string>& argv) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return err(errno_text(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    UniqueFd reader(out[0]);
    if (rc != 0)
        return err(argv[0] + ": " + errno_text(rc));
    Finished done;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(reader.get(), buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
        if (n > 0 && done.output.size() < 65536)
            done.output.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    done.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    while (!done.output.empty() && (done.output.back() == '\n' || done.output.back() == ' '))
        done.output.pop_back();
    return done;
}

} // namespace

InstallRoute install_route(const fs::path& bundle) {
    return replace_denied(bundle) == 0 ? InstallRoute::Direct : InstallRoute::Elevated;
}

Status install_elevated(const Updater& updater, const UpdateRecord& update,
                        const ChunkHandler& on_chunk, const fs::path& bundle) {
    const UpdaterConfig& config = updater.config();
    const fs::path step = bundle / config.install_step;
    // An application that names no install step has none in its bundle.
    if (config.install_step.empty() || access(step.c_str(), X_OK) != 0)
        return err(admin_rights_text(bundle) + " (its install step " + step.string() +
                   " is missing)");
    // Threat: a step, a bundle or a folder above them that this user (or anyone but root) may
    // replace: with the administrator's approval, whatever they put there would run as root. The
    // rights are asked for only when none may, and for the step's canonical path, the one
    // checked.
    auto root_only_step = root_only_path(step);
    if (!root_only_step)
        return err("The update cannot be installed into " + bundle.string() +
                   " with administrator rights: " + root_only_step.error() +
                   " (the install step runs as root only where no one but root may change it "
                   "or a folder above it)");
    auto package = updater.download_verified(update, on_chunk);
    if (!package)
        return err(package.error());
    auto file = PackageFile::write(*package, config.bundle_layout.executable);
    if (!file)
        return err(file.error());

    std::vector<std::string> argv = config.elevate;
    argv.push_back(root_only_step->string());
    for (auto& arg : InstallRequest{file->path(), update.signature}.to_args())
        argv.push_back(std::move(arg));
    auto finished = run_program(argv);
    if (!finished)
        return err(admin_rights_text(bundle) + ": " + finished.error());
    if (finished->status == 0)
        return {};
    // pkexec answers 126 when the person dismissed the dialog and 127 when the rights were not
    // granted or could not be asked for; the install step answers install_step_failed with its
    // own text.
    if (finished->status == 126 || finished->status == 127 || finished->output.empty())
        return err(admin_rights_text(bundle) +
                   (finished->output.empty() ? "" : ": " + finished->output));
    return err(finished->output);
}

} // namespace fw
