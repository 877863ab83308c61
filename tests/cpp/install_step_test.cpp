// The install step that pkexec runs as root: it verifies the package again, with its own key,
// takes the version only from the signed comment and installs only a newer release, only into
// its own marked bundle; nothing is written before the signature holds. As root it runs only from
// folders that no one but root may change.
#include "installer/install_step.hpp"
#include "signed_release.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using fw::InstallRequest;

const fw::BundleLayout layout{"com.drevisk.corveltavrin", "corvel-tavrin"};

// The version of the installed bundle's step in these tests.
constexpr std::string_view own_version = "0.1.0";

// Where the tests' bundles stand: a place that only root may change when the tests run as root,
// since the step's executable, run as root, refuses any other.
fs::path bundle_home() {
    const fs::path base = ct_test::root_only_base();
    return base.empty() ? fs::temp_directory_path() : base;
}

class InstallStep : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        ct_test::make_key_pair(dir_.path());
        pubkey_ = ct_test::pubkey_b64(dir_.path());
        ct_test::make_bundle(dir_ / "release/corvel-tavrin", "program 0.2.0\n");
        signature_ = ct_test::pack_and_sign(dir_ / "release", "corvel-tavrin", dir_ / "pkg.tar.gz",
                                            dir_.path(), "0.2.0");
        ct_test::make_bundle(bundle_, "program 0.1.0\n");
        for (const fs::path& folder : {bundle_.parent_path(), bundle_})
            fs::permissions(folder, fs::perms(0755));
    }

    fw::Status install(const InstallRequest& request) const {
        return ct::installer::run(request, bundle_, pubkey_, own_version, layout);
    }

    // The package signed once more with the fixture's key, with this trusted comment.
    std::string signed_with_comment(const std::string& comment) const {
        return ct_test::sign_file_with_comment(dir_ / "pkg.tar.gz", dir_.path(), comment);
    }

    bool untouched() const {
        return ct_test::read_text(bundle_ / "corvel-tavrin") == "program 0.1.0\n";
    }

    ct_test::TempDir dir_{"install-step", bundle_home()};
    fs::path bundle_ = dir_ / "opt/corvel-tavrin";
    std::string pubkey_;
    std::string signature_;
};

TEST_F(InstallStep, InstallsAVerifiedPackageIntoItsMarkedBundle) {
    ASSERT_TRUE(install({dir_ / "pkg.tar.gz", signature_}));
    EXPECT_EQ(ct_test::read_text(bundle_ / "corvel-tavrin"), "program 0.2.0\n");
    EXPECT_EQ(ct_test::read_text(bundle_ / "bundle.id"), "com.drevisk.corveltavrin\n");
}

TEST_F(InstallStep, RefusesBeforeWritingAnything) {
    std::string altered = ct_test::read_text(dir_ / "pkg.tar.gz");
    altered[altered.size() / 2] ^= 1;
    ct_test::write_text(dir_ / "altered.tar.gz", altered);
    fs::create_symlink(dir_ / "pkg.tar.gz", dir_ / "link.tar.gz");
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    // Another key pair: a package signed by anyone but the publisher.
    const ct_test::TempDir other("install-step-other");
    ct_test::make_key_pair(other.path());
    const std::string foreign_signature = ct_test::pack_and_sign(
        dir_ / "release", "corvel-tavrin", dir_ / "foreign.tar.gz", other.path(), "0.2.0");

    struct Case {
        InstallRequest request;
        const char* error_start;
    };
    const Case cases[] = {
        {{dir_ / "altered.tar.gz", signature_},
         "The update signature is not valid for the downloaded package"},
        {{dir_ / "foreign.tar.gz", foreign_signature}, ""},
        {{dir_ / "pkg.tar.gz", "bm90IGEgc2lnbmF0dXJl"}, ""},
        {{dir_ / "link.tar.gz", signature_}, "The update package "},
        {{dir_ / "fifo", signature_}, "The update package "},
        {{dir_ / "missing.tar.gz", signature_}, "The update package "},
    };
    for (const auto& c : cases) {
        const auto st = install(c.request);
        ASSERT_FALSE(st) << c.request.package;
        EXPECT_TRUE(st.error().starts_with(c.error_start)) << st.error();
        EXPECT_TRUE(untouched()) << c.request.package;
    }
    // Nothing was left beside the bundle either.
    for (const auto& entry : fs::directory_iterator(bundle_.parent_path()))
        EXPECT_EQ(entry.path().filename(), "corvel-tavrin");
}

TEST_F(InstallStep, InstallsOnlyOverAMarkedBundle) {
    for (const char* marker :
         {"", "com.drevisk.corveltavrin", "com.other.program\n", "com.drevisk.corveltavrin\n\n"}) {
        ct_test::write_text(bundle_ / "bundle.id", marker);
        const auto st = install({dir_ / "pkg.tar.gz", signature_});
        ASSERT_FALSE(st) << marker;
        EXPECT_NE(st.error().find("is not a bundle of this program"), std::string::npos);
        EXPECT_TRUE(untouched());
    }
    fs::remove(bundle_ / "bundle.id");
    fs::create_symlink(dir_ / "release/corvel-tavrin/bundle.id", bundle_ / "bundle.id");
    EXPECT_FALSE(install({dir_ / "pkg.tar.gz", signature_}));
    EXPECT_TRUE(untouched());
}

// The version is the signed comment's alone, and must be newer than the step's own: an older
// release signed by the publisher (with its old faults) cannot be put back with root's rights.
TEST_F(InstallStep, InstallsOnlyAReleaseSignedAsNewerThanItsOwnVersion) {
    const std::string refused = "The update cannot be installed with administrator rights: ";
    struct Case {
        std::string comment;
        std::string error;
    };
    const Case cases[] = {
        {"timestamp:1700000000\tfile:pkg\tversion:0.0.1",
         refused + "it was signed for version 0.0.1, which is not newer than the installed "
                   "version 0.1.0"},
        {"version:0.1.0", refused + "it was signed for version 0.1.0, which is not newer than "
                                    "the installed version 0.1.0"},
        {"timestamp:1700000000\tfile:pkg\tversion:0.1.0+build.7",
         refused + "it was signed for version 0.1.0+build.7, which is not newer than the "
                   "installed version 0.1.0"},
        {"timestamp:1700000000\tfile:pkg", refused + "its signature names no version"},
    };
    for (const auto& c : cases) {
        const auto st = install({dir_ / "pkg.tar.gz", signed_with_comment(c.comment)});
        ASSERT_FALSE(st) << c.comment;
        EXPECT_EQ(st.error(), c.error);
        EXPECT_TRUE(untouched()) << c.comment;
    }
    for (const auto& entry : fs::directory_iterator(bundle_.parent_path()))
        EXPECT_EQ(entry.path().filename(), "corvel-tavrin");
}

// The rule on the signed comment itself: the first "version:" field decides; it must be a
// semantic version newer than the step's own by precedence, as the update check decides: build
// metadata takes no part.
TEST(InstallStepVersion, TheSignedVersionMustBeNewerThanTheStepsOwn) {
    const std::string refused = "The update cannot be installed with administrator rights: ";
    struct Case {
        const char* comment;
        const char* own;
        const char* newer; // the version taken, or nullptr when refused with `error`
        std::string error;
    };
    const Case cases[] = {
        {"timestamp:1\tfile:x\tversion:0.2.0", "0.1.0", "0.2.0", ""},
        {"version:vv1.0.0", "0.9.9", "1.0.0", ""},
        {"version:0.1.1-rc.1", "0.1.0", "0.1.1-rc.1", ""},
        {"version:0.1.1+build.2", "0.1.0+build.9", "0.1.1+build.2", ""},
        {"version:0.1.0+build.7", "0.1.0", nullptr,
         refused + "it was signed for version 0.1.0+build.7, which is not newer than the "
                   "installed version 0.1.0"},
        {"version:0.1.0+0", "0.1.0", nullptr,
         refused + "it was signed for version 0.1.0+0, which is not newer than the installed "
                   "version 0.1.0"},
        {"version:0.1.0+build.2", "0.1.0+build.1", nullptr,
         refused + "it was signed for version 0.1.0+build.2, which is not newer than the "
                   "installed version 0.1.0+build.1"},
        {"version:0.1.0-rc.1", "0.1.0", nullptr,
         refused + "it was signed for version 0.1.0-rc.1, which is not newer than the installed "
                   "version 0.1.0"},
        {"version:0.0.9\tversion:0.2.0", "0.1.0", nullptr,
         refused + "it was signed for version 0.0.9, which is not newer than the installed "
                   "version 0.1.0"},
        {"version:v0.1.0", "0.1.0", nullptr,
         refused + "it was signed for version v0.1.0, which is not newer than the installed "
                   "version 0.1.0"},
        {"version:nightly", "0.1.0", nullptr,
         refused + "it was signed for version nightly, which is no semantic version"},
        {"version:", "0.1.0", nullptr,
         refused + "it was signed for version , which is no semantic version"},
        {"Version:0.2.0\txversion:0.2.0", "0.1.0", nullptr,
         refused + "its signature names no version"},
        {"", "0.1.0", nullptr, refused + "its signature names no version"},
    };
    for (const auto& c : cases) {
        const auto newer = ct::installer::newer_signed_version(c.comment, c.own);
        if (c.newer) {
            ASSERT_TRUE(newer) << c.comment << ": " << newer.error();
            EXPECT_EQ(newer->to_string(), c.newer);
        } else {
            ASSERT_FALSE(newer) << c.comment;
            EXPECT_EQ(newer.error(), c.error);
        }
    }
}

TEST_F(InstallStep, PackageReadIsBounded) {
    ct_test::write_text(dir_ / "big", std::string(1001, 'x'));
    EXPECT_TRUE(ct::installer::read_package(dir_ / "big", 1001));
    const auto big = ct::installer::read_package(dir_ / "big", 1000);
    ASSERT_FALSE(big);
    EXPECT_NE(big.error().find("is larger than 1000 bytes"), std::string::npos);
}

// The request that the program writes and the step reads: the package and its signature, and no
// version, which the step takes from the signature alone.
TEST(InstallRequest, TwoArgumentsWithAnAbsolutePackagePath) {
    const std::vector<std::string> good = {"/tmp/p.tar.gz", "c2ln"};
    auto parsed = InstallRequest::parse_args(good, "corvel-tavrin-install");
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->to_args(), good);
    for (const auto& bad : std::vector<std::vector<std::string>>{{},
                                                                 {"/tmp/p.tar.gz"},
                                                                 {"/tmp/p.tar.gz", "c2ln", "0.2.0"},
                                                                 {"p.tar.gz", "c2ln"},
                                                                 {"/tmp/p.tar.gz", ""}})
        EXPECT_FALSE(InstallRequest::parse_args(bad, "corvel-tavrin-install")) << bad.size();
}

// The real executable, copied into a bundle folder: it installs into the folder it stands in,
// whatever it is told, and with the key built into it, so a test-signed package is refused.
TEST_F(InstallStep, ExecutableUsesItsOwnFolderAndItsBuiltInKey) {
    const auto run_step = [&](const fs::path& step, const std::string& args) {
        std::string out;
        FILE* p = popen((ct_test::sh_quote_path(step) + " " + args + " 2>&1").c_str(), "r");
        std::array<char, 256> buf{};
        while (p && fgets(buf.data(), buf.size(), p))
            out += buf.data();
        const int rc = p ? pclose(p) : -1;
        return std::pair(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, out);
    };
    const auto put_step = [](const fs::path& folder) {
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms(0755));
        fs::copy_file(CT_INSTALL_STEP, folder / "corvel-tavrin-install");
        fs::permissions(folder / "corvel-tavrin-install", fs::perms(0755));
    };
    const fs::path unmarked = dir_ / "unmarked";
    put_step(unmarked);
    put_step(bundle_);

    const std::string args =
        ct_test::sh_quote_path(dir_ / "pkg.tar.gz") + " " + ct_test::sh_quote(signature_);
    auto [rc, out] = run_step(unmarked / "corvel-tavrin-install", args);
    EXPECT_EQ(rc, fw::install_step_failed);
    EXPECT_NE(out.find(unmarked.string() + " is not a bundle of this program"), std::string::npos)
        << out;

    std::tie(rc, out) = run_step(bundle_ / "corvel-tavrin-install", args);
    EXPECT_EQ(rc, fw::install_step_failed);
    EXPECT_NE(out.find("but the update public key is"), std::string::npos) << out;
    EXPECT_TRUE(untouched());

    std::tie(rc, out) = run_step(bundle_ / "corvel-tavrin-install", "relative.tar.gz x");
    EXPECT_EQ(rc, fw::install_step_failed);
    EXPECT_NE(out.find("absolute path"), std::string::npos) << out;

    std::tie(rc, out) = run_step(bundle_ / "corvel-tavrin-install", "");
    EXPECT_EQ(rc, fw::install_step_failed);
    EXPECT_EQ(out, "usage: corvel-tavrin-install PACKAGE SIGNATURE\n");

    // As root, from a folder that others may change (here the temporary folder, sticky and
    // writable by all), the step goes no further and names that folder.
    const fs::path tmp = fs::canonical(fs::temp_directory_path());
    if (geteuid() != 0 || fw::root_only_path(tmp))
        return;
    const ct_test::TempDir open_dir("install-step-tmp");
    const fs::path open_bundle = open_dir / "corvel-tavrin";
    ct_test::make_bundle(open_bundle, "program 0.1.0\n");
    put_step(open_bundle);
    std::tie(rc, out) = run_step(open_bundle / "corvel-tavrin-install", args);
    EXPECT_EQ(rc, fw::install_step_failed);
    EXPECT_EQ(out, "The update cannot be installed with administrator rights: " + tmp.string() +
                       " may be written by others than root (mode 1777)\n");
    EXPECT_EQ(ct_test::read_text(open_bundle / "corvel-tavrin"), "program 0.1.0\n");
}

} // namespace
