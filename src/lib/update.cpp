#include "lib/update.hpp"

#include "base/files.hpp"
#include "framework/plugins/updater/minisign.hpp"
#include "framework/plugins/updater/updater.hpp"
#include "framework/plugins/window_state.hpp"
#include "lib/notifications.hpp"
#include "lib/panel_window.hpp"
#include "lib/state.hpp"
#include "lib/texts.hpp"
#include "lib/tray.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

extern char** environ;

namespace ct {

namespace fs = std::filesystem;

namespace {

UpdateOptions options_of(const fw::App& app) {
    if (const auto* options = app.try_state<UpdateOptions>())
        return *options;
    return {};
}

// The updater of the built-in configuration, built afresh for each check and install.
fw::Result<fw::Updater> build_updater(const fw::App& app) {
    fw::UpdaterConfig config = fw::updater_config(app);
    config.ca_file = options_of(app).ca_file;
    return fw::Updater::build(std::move(config));
}

std::string errno_text(int e) {
    return std::generic_category().message(e);
}

std::string admin_rights_text(const fs::path& bundle) {
    return "Administrator rights are needed to install the update into " + bundle.string();
}

// A private folder of this user that holds the verified package while the install step runs.
class PackageFile {
public:
    static fw::Result<PackageFile> write(std::span<const std::uint8_t> bytes) {
        std::string dir = (fs::temp_directory_path() / "corvel-tavrin-update-XXXXXX").string();
        if (!mkdtemp(dir.data()))
            return fw::err("The update cannot be stored for its install: " + errno_text(errno));
        PackageFile file(dir);
        fw::UniqueFd fd(::open(file.path().c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid() ||
            !fw::write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                      bytes.size())) ||
            !fd.close())
            return fw::err("The update cannot be stored for its install: " + errno_text(errno));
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
fw::Result<Finished> run_program(const std::vector<std::string>& argv) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return fw::err(errno_text(errno));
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
    fw::UniqueFd reader(out[0]);
    if (rc != 0)
        return fw::err(argv[0] + ": " + errno_text(rc));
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

// The install over a bundle that this user may not replace: the package is downloaded and
// verified here, then the bundle's own install step, run as root through pkexec, verifies it
// again with its built-in key and installs it. The user is asked for the rights only for a
// package whose signature holds.
fw::Status install_with_rights(const fw::App& app, const fw::Updater& updater,
                               const fw::UpdateRecord& record, const fw::ChunkHandler& on_chunk,
                               const fs::path& bundle) {
    const fs::path step = bundle / install_step_name;
    if (access(step.c_str(), X_OK) != 0)
        return fw::err(admin_rights_text(bundle) + " (its install step " + step.string() +
                       " is missing)");
    auto package = updater.download(record, on_chunk);
    if (!package)
        return fw::err(package.error());
    if (auto verified = fw::verify_update_signature(*package, record.signature,
                                                    app.context().updater.pubkey, record.version);
        !verified)
        return verified;
    auto file = PackageFile::write(*package);
    if (!file)
        return fw::err(file.error());

    std::vector<std::string> argv = options_of(app).elevate;
    argv.insert(argv.end(),
                {step.string(), file->path().string(), record.signature, record.version});
    auto finished = run_program(argv);
    if (!finished)
        return fw::err(admin_rights_text(bundle) + ": " + finished.error());
    if (finished->status == 0)
        return {};
    // pkexec answers 126 when the person dismissed the dialog and 127 when the rights were not
    // granted or could not be asked for; the install step answers 1 with its own text.
    if (finished->status == 126 || finished->status == 127 || finished->output.empty())
        return fw::err(admin_rights_text(bundle) +
                       (finished->output.empty() ? "" : ": " + finished->output));
    return fw::err(finished->output);
}

} // namespace

bool remember_update(const fw::App& app, fw::UpdateRecord record) {
    // The is-new test and the replacement under one lock: two checks that find the same version
    // at once count it as new once.
    return app_state(app).pending_update.with([&](std::optional<fw::UpdateRecord>& pending) {
        const bool fresh = !pending || pending->version != record.version;
        pending = std::move(record);
        return fresh;
    });
}

std::optional<fw::UpdateRecord> pending_update(const fw::App& app) {
    return app_state(app).pending_update.get();
}

fw::Result<std::optional<std::string>> run_update_check(const fw::App& app, UpdateTrigger trigger) {
    const std::string locale = app_state(app).settings.locale();
    const std::string& product = app.context().product_name;

    fw::Result<std::optional<fw::UpdateRecord>> outcome = fw::err("");
    if (auto updater = build_updater(app))
        outcome = updater->check();
    else
        outcome = fw::err(updater.error());

    if (!outcome) {
        if (trigger == UpdateTrigger::TrayMenu)
            notifier::show(app, product, std::string(tr(locale, "check_err")));
        return fw::err(outcome.error());
    }
    if (!*outcome) {
        if (trigger == UpdateTrigger::TrayMenu)
            notifier::show(app, product, fill(tr(locale, "latest"), "{v}", app.context().version));
        return std::optional<std::string>();
    }

    fw::UpdateRecord record = std::move(**outcome);
    const std::string version = record.version;
    const bool is_new = remember_update(app, std::move(record));
    retitle_tray(app);
    app.emit("tavrin://update", version);
    switch (trigger) {
    case UpdateTrigger::TrayMenu:
        show_panel(app);
        break;
    case UpdateTrigger::Auto:
        if (is_new)
            notifier::show(app, std::string(tr(locale, "avail_title")),
                           fill(tr(locale, "avail_body"), "{v}", version));
        break;
    case UpdateTrigger::Panel:
        break;
    }
    return std::optional<std::string>(version);
}

void auto_update_task(const fw::App& app) {
    static_cast<void>(run_update_check(app, UpdateTrigger::Auto));
}

void tray_update_task(const fw::App& app) {
    static_cast<void>(run_update_check(app, UpdateTrigger::TrayMenu));
}

fw::Result<nlohmann::json> check_update(const fw::App& app) {
    auto found = run_update_check(app, UpdateTrigger::Panel);
    if (!found)
        return fw::err(found.error());
    return *found ? nlohmann::json(**found) : nlohmann::json(nullptr);
}

fw::Status install_update(const fw::App& app) {
    const fs::path& bundle = app.process().bundle;
    return detail::install_update_into(app, bundle, detail::install_route(bundle));
}

detail::InstallRoute detail::install_route(const fs::path& bundle) {
    // Both names change in the parent folder, and the old bundle's contents must be removable.
    for (const auto& p : {bundle.parent_path(), bundle})
        if (faccessat(AT_FDCWD, p.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
            return InstallRoute::WithRights;
    return InstallRoute::Direct;
}

fw::Status detail::install_update_into(const fw::App& app, const fs::path& bundle,
                                       InstallRoute route) {
    // A copy: a check that replaces the pending update meanwhile does not touch this install.
    const auto record = pending_update(app);
    if (!record)
        return fw::err("no update");

    // Saved before the download, so also when the install fails later; a failure is ignored.
    if (auto* window_state = app.plugin<fw::WindowStatePlugin>())
        static_cast<void>(window_state->save_window_state(app));

    fw::DownloadProgress progress;
    const fw::ChunkHandler on_chunk = [&](std::size_t length, std::optional<std::uint64_t> total) {
        if (const auto received = progress.add(length))
            app.emit("tavrin://update-progress",
                     nlohmann::json::array(
                         {*received, total ? nlohmann::json(*total) : nlohmann::json(nullptr)}));
    };

    auto updater = build_updater(app);
    if (!updater)
        return fw::err(updater.error());
    fw::Status installed = route == InstallRoute::Direct
                               ? updater->download_and_install(*record, on_chunk, bundle)
                               : install_with_rights(app, *updater, *record, on_chunk, bundle);
    if (!installed)
        return installed;
    return app.restart();
}

} // namespace ct
