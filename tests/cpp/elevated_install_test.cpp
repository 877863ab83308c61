// The updater plugin's install into a bundle that this user may not replace: the route it
// chooses, and the elevated route against a local HTTPS server, with a stand-in for pkexec that
// runs the bundle's own install step (built with the build's test key) as it is given.
#include "framework/plugins/updater/elevated_install.hpp"
#include "https_test_server.hpp"
#include "signed_release.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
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
        ct_test::make_certificate(dir_.path(), "server", "DNS:localhost,IP:127.0.0.1");
        server_ = std::make_unique<ct_test::CannedHttpsServer>(
            dir_ / "www", dir_.path() / "server.crt", dir_.path() / "server.key");
        // The release 0.2.0: a bundle packed by GNU tar and signed with the build's test key.
        ct_test::make_bundle(dir_ / "release/corvel-tavrin", "program 0.2.0\n");
        signature_ = ct_test::pack_and_sign(dir_ / "release", "corvel-tavrin",
                                            dir_ / "www/pkg.tar.gz", key_dir, "0.2.0");
        server_->set_routes({{"/pkg.tar.gz", {{"body_file", "pkg.tar.gz"}}}});
        ct_test::make_bundle(bundle_, "program 0.1.0\n");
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
        c.ca_file = dir_.path() / "server.crt";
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

    ct_test::TempDir dir_{"elevated-install"};
    fs::path bundle_ = dir_ / "opt/corvel-tavrin";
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

    fs::copy_file(CT_INSTALL_STEP_TESTKEY, bundle_ / "corvel-tavrin-install");
    const auto installed = install();
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(program(), "program 0.2.0\n");
    // What pkexec was asked to run: the step, a package file that is gone again, the
    // signature and the version.
    std::vector<std::string> args;
    std::istringstream lines(ct_test::read_text(log));
    for (std::string line; std::getline(lines, line);)
        args.push_back(line);
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[0], (bundle_ / "corvel-tavrin-install").string());
    EXPECT_FALSE(fs::exists(args[1]));
    EXPECT_FALSE(fs::exists(fs::path(args[1]).parent_path()));
    EXPECT_EQ(args[2], signature_);
    EXPECT_EQ(args[3], "0.2.0");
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
        fs::remove(bundle_ / "corvel-tavrin-install");
        fs::copy_file(c.step, bundle_ / "corvel-tavrin-install");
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
