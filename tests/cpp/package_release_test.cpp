// scripts/package.sh, the release step, against the updater that will read its output: the
// manifest is read by the updater's manifest reader, the signature verified by its verifier and
// the package installed by its bundle install.
#include "base/semver.hpp"
#include "framework/plugins/updater/bundle_install.hpp"
#include "framework/plugins/updater/minisign.hpp"
#include "framework/plugins/updater/updater.hpp"
#include "signed_release.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using ct_test::sh;
using ct_test::sh_quote_path;

using ct_test::b64;
using ct_test::make_bundle;

// Each test gets a fresh temporary folder holding a key pair and a bundle under
// build/bundle/corvel-tavrin whose program text names version 0.2.0.
class PackageRelease : public ::testing::Test {
protected:
    void SetUp() override {
        // A negative result means the library could not start. 0 and 1 both pass.
        ASSERT_GE(sodium_init(), 0);
        ct_test::make_key_pair(dir_.path());
        make_bundle(dir_ / "build/bundle/corvel-tavrin", "program 0.2.0\n");
    }

    // Runs the script; its exit status.
    int package(const fs::path& bundle, const std::string& version, const std::string& url_base,
                const std::string& extra = "") {
        // SOURCE_DATE_EPOCH is fixed so repeated runs over one bundle can give the same bytes.
        // Stdin comes from /dev/null so the script cannot wait on input. version and url_base go
        // in unquoted, and extra is appended as given, so callers quote it themselves.
        const std::string command =
            "SOURCE_DATE_EPOCH=1700000000 bash " CT_SOURCE_DIR "/scripts/package.sh --bundle " +
            sh_quote_path(bundle) + " --version " + version + " --secret-key " +
            sh_quote_path(dir_ / "key.sec") + " --public-key " + sh_quote_path(dir_ / "key.pub") +
            " --url-base " + url_base + " --out " + sh_quote_path(dir_ / "out") + " " + extra +
            " </dev/null >/dev/null 2>&1";
        const int rc = std::system(command.c_str());
        // A run ended by a signal maps to -1, so it can never read as a success of 0.
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }

    ct_test::TempDir dir_{"package"};
};

TEST_F(PackageRelease, MakesAPackageTheUpdaterFindsVerifiesAndInstalls) {
    const auto target = fw::UpdateTarget::current();
    // The package file name and the manifest URL both carry the first platform key of the running
    // target.
    const std::string platform = target.platform_keys().front();
    ASSERT_EQ(package(dir_ / "build/bundle/corvel-tavrin", "0.2.0",
                      "https://site.test/dl/corvel-tavrin/", "--notes 'Fixes.'"),
              0);
    const fs::path pkg = dir_ / "out" / ("corvel-tavrin-0.2.0-" + platform + ".tar.gz");
    ASSERT_TRUE(fs::exists(pkg));

    const std::string manifest_text = ct_test::read_text(dir_ / "out/latest.json");
    const auto manifest = nlohmann::json::parse(manifest_text);
    EXPECT_EQ(manifest["notes"], "Fixes.");
    // The result is an error or an optional record. A record is present only when the manifest
    // version is newer than the given one, here 0.1.0.
    auto record = fw::parse_manifest(manifest_text, *fw::SemVer::parse("0.1.0"), target);
    ASSERT_TRUE(record) << record.error();
    ASSERT_TRUE(record->has_value());
    EXPECT_EQ((*record)->version, "0.2.0");
    EXPECT_EQ((*record)->download_url,
              "https://site.test/dl/corvel-tavrin/corvel-tavrin-0.2.0-" + platform + ".tar.gz");
    // The manifest carries the .sig file's text in base64.
    EXPECT_EQ((*record)->signature, b64(ct_test::read_text(pkg.string() + ".sig")));
    // Not newer than itself.
    auto same = fw::parse_manifest(manifest_text, *fw::SemVer::parse("0.2.0"), target);
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->has_value());

    // The signature holds for the package and its version, and for nothing else.
    const auto bytes = ct_test::read_bytes(pkg);
    const std::string pubkey = ct_test::pubkey_b64(dir_.path());
    EXPECT_TRUE(fw::verify_update_signature(bytes, (*record)->signature, pubkey, "0.2.0"));
    // The same bytes and signature fail under another version, so the signature covers the version
    // as well as the bytes.
    EXPECT_FALSE(fw::verify_update_signature(bytes, (*record)->signature, pubkey, "0.3.0"));
    auto altered = bytes;
    // Flipping one bit in the middle byte must also fail verification.
    altered[altered.size() / 2] ^= 1;
    EXPECT_FALSE(fw::verify_update_signature(altered, (*record)->signature, pubkey, "0.2.0"));

    // The package installs over an older bundle as one complete bundle.
    const fs::path installed = dir_ / "opt/corvel-tavrin";
    make_bundle(installed, "program 0.1.0\n");
    // A file only the old bundle has must be gone after install, which shows the whole folder was
    // replaced rather than merged.
    ct_test::write_text(installed / "old-only.txt", "0.1.0");
    ASSERT_TRUE(
        fw::install_bundle(bytes, installed, {"com.drevisk.corveltavrin", "corvel-tavrin"}));
    EXPECT_EQ(ct_test::read_text(installed / "corvel-tavrin"), "program 0.2.0\n");
    EXPECT_EQ(ct_test::read_text(installed / "bundle.id"), "com.drevisk.corveltavrin\n");
    EXPECT_TRUE(fs::exists(installed / "icons/128x128.png"));
    EXPECT_FALSE(fs::exists(installed / "old-only.txt"));
    EXPECT_NE(fs::status(installed / "corvel-tavrin").permissions() & fs::perms::owner_exec,
              fs::perms::none);

    // The same bundle gives the same package bytes.
    fs::rename(pkg, dir_ / "first.tar.gz");
    ASSERT_EQ(
        package(dir_ / "build/bundle/corvel-tavrin", "0.2.0", "https://site.test/dl/corvel-tavrin"),
        0);
    EXPECT_EQ(ct_test::read_text(pkg), ct_test::read_text(dir_ / "first.tar.gz"));
}

TEST_F(PackageRelease, RefusesWhatTheUpdaterWouldRefuse) {
    const fs::path good = dir_ / "build/bundle/corvel-tavrin";
    const fs::path no_marker = dir_ / "no-marker/corvel-tavrin";
    make_bundle(no_marker, "p\n");
    fs::remove(no_marker / "bundle.id");
    const fs::path wrong_marker = dir_ / "wrong-marker/corvel-tavrin";
    make_bundle(wrong_marker, "p\n");
    // Matches the good marker except for the trailing newline, so the marker is compared exactly.
    ct_test::write_text(wrong_marker / "bundle.id", "com.drevisk.corveltavrin");
    const fs::path not_executable = dir_ / "not-executable/corvel-tavrin";
    make_bundle(not_executable, "p\n");
    // Only the owner read bit remains, so the program has no execute bit.
    fs::permissions(not_executable / "corvel-tavrin", fs::perms::owner_read);
    const fs::path with_link = dir_ / "with-link/corvel-tavrin";
    make_bundle(with_link, "p\n");
    // The link points to an absolute path outside the bundle.
    fs::create_symlink("/etc/passwd", with_link / "passwd");

    struct Case {
        fs::path bundle;
        const char* version;
        const char* url_base;
    };
    // "0.2" and "v0.2.0" fail strict version parsing, and the http URL is refused. Every other
    // case breaks the bundle itself or names no bundle.
    const Case cases[] = {
        {no_marker, "0.2.0", "https://site.test/dl"},
        {wrong_marker, "0.2.0", "https://site.test/dl"},
        {not_executable, "0.2.0", "https://site.test/dl"},
        {with_link, "0.2.0", "https://site.test/dl"},
        {dir_ / "missing", "0.2.0", "https://site.test/dl"},
        {good, "0.2", "https://site.test/dl"},
        {good, "v0.2.0", "https://site.test/dl"},
        {good, "0.2.0", "http://site.test/dl"},
    };
    for (const auto& c : cases) {
        // -1 from a signal also counts as a refusal here.
        EXPECT_NE(package(c.bundle, c.version, c.url_base), 0)
            << c.bundle << " " << c.version << " " << c.url_base;
        // The output folder is shared by all cases, so any case that wrote a manifest would also
        // fail every later case's check.
        EXPECT_FALSE(fs::exists(dir_ / "out/latest.json")) << c.bundle;
    }
}

} // namespace
