// Small file and process helpers shared by the tests that work on real files and tools.
#pragma once

#include "base/files.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ct_test {

// A fresh folder of its own for one test; removed with everything in it at the end.
class TempDir {
public:
    // Inside `base`: the temporary folder unless said otherwise.
    explicit TempDir(std::string_view name,
                     const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
        std::string pattern = (base / "ct-").string();
        pattern.append(name).append("-XXXXXX");
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed for " + pattern);
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// A folder for tests whose files root runs or installs into, such as the install step's bundle:
// one that no one but root may change, all the way up to "/" (fw::root_only_path). The install
// step runs as root only from such a place, and the temporary folder (sticky, writable by all) is
// none. The build folder serves when it is one, else /run; empty when neither is, or when the
// tests do not run as root, who alone can make such folders.
inline std::filesystem::path root_only_base() {
    namespace fs = std::filesystem;
    if (::geteuid() != 0)
        return {};
    for (const fs::path& base :
         {fs::path(CT_BINARY_DIR) / "root-only", fs::path("/run/ct-tests")}) {
        std::error_code ec;
        fs::create_directory(base, ec);
        fs::permissions(base, fs::perms(0755), ec);
        if (!ec && fw::root_only_path(base))
            return base;
    }
    return {};
}

// Sets one environment variable for the life of the object, then puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Single-quoted for /bin/sh, whatever the text holds (tabs, spaces, quotes).
inline std::string sh_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

inline std::string sh_quote_path(const std::filesystem::path& p) {
    return sh_quote(std::string_view(p.native()));
}

// Runs a shell command line and fails the current test when it does not exit with 0.
inline void sh(const std::string& command) {
    const int rc = std::system((command + " </dev/null >/dev/null 2>&1").c_str());
    ASSERT_EQ(rc, 0) << "command failed: " << command;
}

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
    const auto text = read_text(p);
    return {text.begin(), text.end()};
}

inline void write_text(const std::filesystem::path& p, std::string_view text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

} // namespace ct_test
