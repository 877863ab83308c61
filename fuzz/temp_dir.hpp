// Shared by the fuzz targets that read files: one private folder per process, removed when the
// process exits normally. It lives in /dev/shm when that is a writable folder, so that the
// flushes to disk of the readers under test cost nothing; otherwise in the temporary folder.
#pragma once

#include "check.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

inline const std::filesystem::path& ct_fuzz_temp_dir(const char* name) {
    static const std::filesystem::path dir = [name] {
        std::filesystem::path base = "/dev/shm";
        if (::access(base.c_str(), W_OK | X_OK) != 0)
            base = std::filesystem::temp_directory_path();
        std::string templ = (base / (std::string("ct-fuzz-") + name + "-XXXXXX")).string();
        CT_FUZZ_CHECK(::mkdtemp(templ.data()) != nullptr);
        return std::filesystem::path(templ);
    }();
    static const int registered = std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    });
    static_cast<void>(registered);
    return dir;
}
