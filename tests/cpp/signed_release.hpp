// Test helpers for update packages: a minisign key pair made by the minisign tool, packages made
// by GNU tar and signed by it, and the base64 texts that manifests and the verifier take.
#pragma once

#include "test_files.hpp"

#include <sodium.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace ct_test {

inline std::string b64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.find('\0'));
    return out;
}

// An unencrypted key pair `dir`/key.pub and `dir`/key.sec.
inline void make_key_pair(const std::filesystem::path& dir) {
    sh("minisign -G -W -p " + sh_quote_path(dir / "key.pub") + " -s " +
       sh_quote_path(dir / "key.sec"));
}

// The base64 of the public-key file, as the configuration holds it.
inline std::string pubkey_b64(const std::filesystem::path& dir) {
    return b64(read_text(dir / "key.pub"));
}

// A bundle folder of this program: the executable (with `program` as its content), the marker,
// an icon and the desktop entry.
inline void make_bundle(const std::filesystem::path& bundle, std::string_view program) {
    namespace fs = std::filesystem;
    write_text(bundle / "corvel-tavrin", program);
    fs::permissions(bundle / "corvel-tavrin", fs::perms::owner_all | fs::perms::group_read |
                                                  fs::perms::group_exec | fs::perms::others_read |
                                                  fs::perms::others_exec);
    write_text(bundle / "bundle.id", "com.drevisk.corveltavrin\n");
    write_text(bundle / "icons/128x128.png", "png");
    write_text(bundle / "corvel-tavrin.desktop", "[Desktop Entry]\n");
}

// Signs `file` with the key pair of `key_dir` and this trusted comment; returns the base64 of the
// signature file, as a manifest carries it.
inline std::string sign_file_with_comment(const std::filesystem::path& file,
                                          const std::filesystem::path& key_dir,
                                          std::string_view trusted_comment) {
    const std::filesystem::path sig = file.string() + ".sig";
    sh("minisign -S -s " + sh_quote_path(key_dir / "key.sec") + " -m " + sh_quote_path(file) +
       " -x " + sh_quote_path(sig) + " -t " + sh_quote(trusted_comment));
    return b64(read_text(sig));
}

// Signs `file` with the key pair of `key_dir`, the trusted comment naming `version` as the
// release step writes it; returns the base64 of the signature file.
inline std::string sign_file(const std::filesystem::path& file,
                             const std::filesystem::path& key_dir, std::string_view version) {
    return sign_file_with_comment(
        file, key_dir, "timestamp:1700000000\tfile:pkg\tversion:" + std::string(version));
}

// Packs the folder `top` (inside `parent`) into `out` with GNU tar and signs it with the key pair
// of `key_dir`, the trusted comment naming `version`; returns the base64 of the signature file.
inline std::string pack_and_sign(const std::filesystem::path& parent, std::string_view top,
                                 const std::filesystem::path& out,
                                 const std::filesystem::path& key_dir, std::string_view version) {
    sh("tar -czf " + sh_quote_path(out) + " -C " + sh_quote_path(parent) + " " + sh_quote(top));
    return sign_file(out, key_dir, version);
}

} // namespace ct_test
