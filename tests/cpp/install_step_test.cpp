// The install step that pkexec runs as root: it verifies the package again, with its own key,
// and installs only into its own marked bundle; nothing is written before the signature holds.
#include "installer/install_step.hpp"
#include "signed_release.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using fw::InstallRequest;

const fw::BundleLayout layout{"com.drevisk.corveltavrin", "corvel-tavrin"};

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
    }

    bool untouched() const {
        return ct_test::read_text(bundle_ / "corvel-tavrin") == "program 0.1.0\n";
    }

    ct_test::TempDir dir_{"install-step"};
    fs::path bundle_ = dir_ / "opt/corvel-tavrin";
    std::string pubkey_;
    std::string signature_;
};

TEST_F(InstallStep, InstallsAVerifiedPackageIntoItsMarkedBundle) {
    ASSERT_TRUE(
        ct::installer::run({dir_ / "pkg.tar.gz", signature_, "0.2.0"}, bundle_, pubkey_, layout));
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
        {{dir_ / "altered.tar.gz", signature_, "0.2.0"},
         "The update signature is not valid for the downloaded package"},
        {{dir_ / "foreign.tar.gz", foreign_signature, "0.2.0"}, ""},
        {{dir_ / "pkg.tar.gz", signature_, "0.3.0"}, "The update was signed for version 0.2.0"},
        {{dir_ / "pkg.tar.gz", "bm90IGEgc2lnbmF0dXJl", "0.2.0"}, ""},
        {{dir_ / "link.tar.gz", signature_, "0.2.0"}, "The update package "},
        {{dir_ / "fifo", signature_, "0.2.0"}, "The update package "},
        {{dir_ / "missing.tar.gz", signature_, "0.2.0"}, "The update package "},
    };
    for (const auto& c : cases) {
        const auto st = ct::installer::run(c.request, bundle_, pubkey_, layout);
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
        const auto st = ct::installer::run({dir_ / "pkg.tar.gz", signature_, "0.2.0"}, bundle_,
                                           pubkey_, layout);
        ASSERT_FALSE(st) << marker;
        EXPECT_NE(st.error().find("is not a bundle of this program"), std::string::npos);
        EXPECT_TRUE(untouched());
    }
    fs::remove(bundle_ / "bundle.id");
    fs::create_symlink(dir_ / "release/corvel-tavrin/bundle.id", bundle_ / "bundle.id");
    EXPECT_FALSE(
        ct::installer::run({dir_ / "pkg.tar.gz", signature_, "0.2.0"}, bundle_, pubkey_, layout));
    EXPECT_TRUE(untouched());
}

TEST_F(InstallStep, PackageReadIsBounded) {
    ct_test::write_text(dir_ / "big", std::string(1001, 'x'));
    EXPECT_TRUE(ct::installer::read_package(dir_ / "big", 1001));
    const auto big = ct::installer::read_package(dir_ / "big", 1000);
    ASSERT_FALSE(big);
    EXPECT_NE(big.error().find("is larger than 1000 bytes"), std::string::npos);
}

// The request that the program writes and the step reads.
TEST(InstallRequest, ThreeArgumentsWithAnAbsolutePackagePath) {
    const std::vector<std::string> good = {"/tmp/p.tar.gz", "c2ln", "0.2.0"};
    auto parsed = InstallRequest::parse_args(good, "corvel-tavrin-install");
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->to_args(), good);
    for (const auto& bad :
         std::vector<std::vector<std::string>>{{},
                                               {"/tmp/p.tar.gz", "c2ln"},
                                               {"/tmp/p.tar.gz", "c2ln", "0.2.0", "extra"},
                                               {"p.tar.gz", "c2ln", "0.2.0"},
                                               {"/tmp/p.tar.gz", "", "0.2.0"},
                                               {"/tmp/p.tar.gz", "c2ln", ""}})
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
    const fs::path unmarked = dir_ / "unmarked";
    fs::create_directories(unmarked);
    fs::copy_file(CT_INSTALL_STEP, unmarked / "corvel-tavrin-install");
    fs::copy_file(CT_INSTALL_STEP, bundle_ / "corvel-tavrin-install");

    const std::string args = ct_test::sh_quote_path(dir_ / "pkg.tar.gz") + " " +
                             ct_test::sh_quote(signature_) + " 0.2.0";
    auto [rc, out] = run_step(unmarked / "corvel-tavrin-install", args);
    EXPECT_EQ(rc, fw::install_step_failed);
    EXPECT_NE(out.find(unmarked.string() + " is not a bundle of this program"), std::string::npos)
        << out;

    std::tie(rc, out) = run_step(bundle_ / "corvel-tavrin-install", args);
    EXPECT_EQ(rc, fw::install_step_failed);
    EXPECT_NE(out.find("but the update public key is"), std::string::npos) << out;
    EXPECT_TRUE(untouched());

    std::tie(rc, out) = run_step(bundle_ / "corvel-tavrin-install", "relative.tar.gz x 0.2.0");
    EXPECT_EQ(rc, fw::install_step_failed);
    EXPECT_NE(out.find("absolute path"), std::string::npos) << out;

    std::tie(rc, out) = run_step(bundle_ / "corvel-tavrin-install", "");
    EXPECT_EQ(rc, fw::install_step_failed);
    EXPECT_EQ(out, "usage: corvel-tavrin-install PACKAGE SIGNATURE VERSION\n");
}

} // namespace
