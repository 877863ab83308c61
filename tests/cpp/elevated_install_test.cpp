// The updater plugin's install into a bundle that this user may not replace: the route it
// chooses, and the elevated route against a local HTTPS server, with a stand-in for pkexec that
// runs the bundle's own install step (built with the build's test key) as it is given. The step
// runs as root only from folders that no one but root may change, so these tests need root to
// lay out such a bundle.
#include "framework/plugins/updater/elevated_install.hpp"
#include "https_test_server.hpp"
#include "signed_release.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path key_dir = CT_TEST_KEY_DIR;

class ElevatedInstall : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path base = ct_test::root_only_base();
        if (base.empty())
            GTEST_SKIP() << "needs root and a folder that only root may change (the build folder "
                            "or /run) for a bundle that the install step runs from as root";
        temp_.emplace("elevated-install", base);
        dir_ = temp_->path();
        bundle_ = dir_ / "opt/corvel-tavrin";
        ct_test::make_certificate(dir_, "server", "DNS:localhost,IP:127.0.0.1");
        server_ = std::make_unique<ct_test::CannedHttpsServer>(dir_ / "www", dir_ / "server.crt",
                                                               dir_ / "server.key");
        // The release 0.2.0: a bundle packed by GNU tar and signed with the build's test key.
        ct_test::make_bundle(dir_ / "release/corvel-tavrin", "program 0.2.0\n");
        signature_ = ct_test::pack_and_sign(dir_ / "release", "corvel-tavrin",
                                            dir_ / "www/pkg.tar.gz", key_dir, "0.2.0");
        server_->set_routes({{"/pkg.tar.gz", {{"body_file", "pkg.tar.gz"}}}});
        // The installed bundle, root's alone as an install for all users leaves it.
        ct_test::make_bundle(bundle_, "program 0.1.0\n");
        for (const fs::path& folder : {bundle_.parent_path(), bundle_})
            fs::permissions(folder, fs::perms(0755));
    }

    // The bundle's install step, from `source`, as the build leaves it: root's, mode 755.
    void put_step(const fs::path& source) const {
        const fs::path step = bundle_ / "corvel-tavrin-install";
        fs::remove(step);
        fs::copy_file(source, step);
        fs::permissions(step, fs::perms(0755));
    }

    // pkexec's stand-in: a shell script with this body.
    void elevate_with(const std::string& script) const {
        ct_test::write_text(dir_ / "elevate.sh", "#!/bin/sh\n" + script + "\n");
        fs::permissions(dir_ / "elevate.sh", fs::perms::owner_all);
    }

    // The elevated route over the test's bundle, by an updater as the program configures it but
    // with the stand-in and the test server's certificate.
    fw::Status install() const {
        fw::UpdaterConfig c;
        c.pubkey = ct_test::pubkey_b64(key_dir);
        c.current_version = "0.1.0";
        c.user_agent = "tavrin-updater/0.1.0";
        c.bundle_layout = {"com.drevisk.corveltavrin", "corvel-tavrin"};
        c.install_step = "corvel-tavrin-install";
        c.elevate = {(dir_ / "elevate.sh").string()};
        c.ca_file = dir_ / "server.crt";
        auto updater = fw::Updater::build(std::move(c));
        if (!updater)
            throw std::runtime_error(updater.error());
        fw::UpdateRecord record;
        record.version = "0.2.0";
        record.current_version = "0.1.0";
        record.download_url = server_->url("/pkg.tar.gz");
        record.signature = signature_;
        return fw::install_elevated(*updater, record, {}, bundle_);
    }

    std::string program() const { return ct_test::read_text(bundle_ / "corvel-tavrin"); }

    std::optional<ct_test::TempDir> temp_;
    fs::path dir_;
    fs::path bundle_;
    std::unique_ptr<ct_test::CannedHttpsServer> server_;
    std::string signature_;
};

TEST_F(ElevatedInstall, TheBundlesOwnInstallStepInstallsAsRoot) {
    // The stand-in runs the step as it is given; the step of this bundle trusts the test key.
    const fs::path log = dir_ / "elevate.log";
    elevate_with("printf '%s\\n' \"$@\" > '" + log.string() + "'\nexec \"$@\"");

    // Without the step in the bundle nothing is asked.
    auto missing = install();
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Administrator rights are needed to install the update into " +
                                   bundle_.string() + " (its install step " +
                                   (bundle_ / "corvel-tavrin-install").string() + " is missing)");
    EXPECT_FALSE(fs::exists(log));

    put_step(CT_INSTALL_STEP_TESTKEY);
    const fs::path step = fs::canonical(bundle_ / "corvel-tavrin-install");
    const auto installed = install();
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(program(), "program 0.2.0\n");
    // What pkexec was asked to run: the step by the path that was checked (canonical), a package
    // file that is gone again, and the signature; no version, which the step reads from the
    // signature.
    std::vector<std::string> args;
    std::istringstream lines(ct_test::read_text(log));
    for (std::string line; std::getline(lines, line);)
        args.push_back(line);
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0], step.string());
    EXPECT_FALSE(fs::exists(args[1]));
    EXPECT_FALSE(fs::exists(fs::path(args[1]).parent_path()));
    EXPECT_EQ(args[2], signature_);
}

// Threat: a step, bundle or folder above them that someone but root may change; with the
// administrator's approval, what they put there would run as root. Such an install is refused
// before anything is downloaded or anyone is asked, and the text names what is not root's alone.
TEST_F(ElevatedInstall, RefusedWhereAnyoneButRootMayChangeWhatWouldRunAsRoot) {
    const fs::path asked = dir_ / "asked";
    elevate_with("touch '" + asked.string() + "'\nexec \"$@\"");
    put_step(CT_INSTALL_STEP_TESTKEY);
    const fs::path step = bundle_ / "corvel-tavrin-install";
    const fs::path opt = bundle_.parent_path();
    constexpr uid_t nobody = 65534;
    const auto give = [](const fs::path& p, uid_t owner) {
        ASSERT_EQ(chown(p.c_str(), owner, 0), 0);
    };
    struct Case {
        const char* name;
        std::function<void()> make, undo;
        fs::path named;
        std::string why;
    };
    const std::vector<Case> cases = {
        // The bundle is the user's, in a folder of root's: they could replace the step.
        {"the user's bundle", [&] { give(bundle_, nobody); }, [&] { give(bundle_, 0); }, bundle_,
         "belongs to uid 65534, not to root"},
        {"the user's step", [&] { give(step, nobody); }, [&] { give(step, 0); }, step,
         "belongs to uid 65534, not to root"},
        {"a step others may write", [&] { fs::permissions(step, fs::perms(0775)); },
         [&] { fs::permissions(step, fs::perms(0755)); }, step,
         "may be written by others than root (mode 0775)"},
        // Sticky as the temporary folder: anyone may still add a folder of their own there.
        {"a folder all may write", [&] { fs::permissions(opt, fs::perms(01777)); },
         [&] { fs::permissions(opt, fs::perms(0755)); }, opt,
         "may be written by others than root (mode 1777)"},
    };
    for (const auto& c : cases) {
        c.make();
        server_->clear_requests();
        const auto refused = install();
        c.undo();
        ASSERT_FALSE(refused.ok()) << c.name;
        EXPECT_EQ(refused.error(), "The update cannot be installed into " + bundle_.string() +
                                       " with administrator rights: " +
                                       fs::canonical(c.named).string() + " " + c.why +
                                       " (the install step runs as root only where no one but "
                                       "root may change it or a folder above it)")
            << c.name;
        EXPECT_FALSE(fs::exists(asked)) << c.name;
        EXPECT_TRUE(server_->request_paths().empty()) << c.name;
        EXPECT_EQ(program(), "program 0.1.0\n") << c.name;
    }
    // Root's alone again, the same bundle installs.
    const auto installed = install();
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(fs::exists(asked));
    EXPECT_EQ(program(), "program 0.2.0\n");
}

TEST_F(ElevatedInstall, RefusalsComeBackAsTexts) {
    const std::string needed =
        "Administrator rights are needed to install the update into " + bundle_.string();
    struct Case {
        const char* name;
        std::string elevate; // the stand-in's script
        fs::path step;       // copied into the bundle
        std::string error;
    };
    const std::vector<Case> cases = {
        {"dismissed",
         "echo 'Error executing command as another user: Not authorized' >&2\nexit 127",
         CT_INSTALL_STEP_TESTKEY,
         needed + ": Error executing command as another user: Not authorized"},
        {"dialog closed", "exit 126", CT_INSTALL_STEP_TESTKEY, needed},
        // The publisher's step verifies with the built-in key and refuses the test release.
        {"another key", "exec \"$@\"", CT_INSTALL_STEP, "The update was signed with the key"},
    };
    for (const auto& c : cases) {
        elevate_with(c.elevate);
        put_step(c.step);
        auto refused = install();
        ASSERT_FALSE(refused.ok()) << c.name;
        EXPECT_TRUE(refused.error().starts_with(c.error)) << c.name << ": " << refused.error();
        EXPECT_EQ(program(), "program 0.1.0\n") << c.name;
    }
    // A package that does not verify here is never handed on: nobody is asked for rights.
    std::string bytes = ct_test::read_text(dir_ / "www/pkg.tar.gz");
    bytes[bytes.size() / 2] ^= 1;
    ct_test::write_text(dir_ / "www/pkg.tar.gz", bytes);
    const fs::path asked = dir_ / "asked";
    elevate_with("touch '" + asked.string() + "'");
    auto altered = install();
    ASSERT_FALSE(altered.ok());
    EXPECT_TRUE(altered.error().starts_with("The update signature is not valid"))
        << altered.error();
    EXPECT_FALSE(fs::exists(asked));
}

// The route: this user replaces the bundle itself only where both the bundle and its folder
// are writable to them. Tried as an unprivileged user in a child process.
TEST(ElevatedInstallRoute, RightsAreAskedForWhereTheUserCannotReplaceTheBundle) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to try as another user";
    ct_test::TempDir dir("update-route");
    fs::permissions(dir.path(), fs::perms::all); // reachable by the unprivileged user
    const fs::path system_wide = dir / "opt/corvel-tavrin";
    const fs::path users_own = dir / "home/corvel-tavrin";
    const fs::path read_only_bundle = dir / "shared/corvel-tavrin";
    for (const auto& p : {system_wide, users_own, read_only_bundle})
        fs::create_directories(p);
    constexpr uid_t nobody = 65534;
    for (const auto& p : {users_own.parent_path(), users_own, read_only_bundle.parent_path()})
        ASSERT_EQ(chown(p.c_str(), nobody, nobody), 0);
    for (const auto& p : {dir / "opt", dir / "home", dir / "shared"})
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(nobody) != 0 || setuid(nobody) != 0)
            _exit(2);
        using R = fw::InstallRoute;
        const bool ok = fw::install_route(system_wide) == R::Elevated &&
                        fw::install_route(users_own) == R::Direct &&
                        fw::install_route(read_only_bundle) == R::Elevated;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Root may replace anything.
    EXPECT_EQ(fw::install_route(system_wide), fw::InstallRoute::Direct);
}

} // namespace
