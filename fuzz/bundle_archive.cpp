// Update packages: fw::install_bundle of any bytes over a small bundle in a private folder:
//
//   <tmp>/sentinel, <tmp>/outside/keep.txt   must never change
//   <tmp>/parent/app/                        the bundle: a program, its marker, a data file, a link
//
// - Nothing outside <tmp>/parent changes, and <tmp>/parent holds nothing but the bundle after
//   any outcome (no staging or set-aside folder is left).
// - A refused package leaves the old bundle exactly as it was (paths, kinds, modes, contents).
// - An installed package stands whole at the bundle path: it had one top folder, its paths and
//   kinds are those of the package's entries (top folder dropped, folders implied by a path
//   included), it is a complete bundle (the program, a regular file its owner may run, and the
//   marker naming the identifier), every regular file has the size its entry gives, and every
//   link in it resolves inside it.
//
// The custom mutator works on the tar inside the gzip stream (and puts right the checksum of
// every ustar header it changed), since mutations of compressed bytes rarely get past the
// decompressor; one mutation in eight works on the compressed bytes themselves.
#include "check.hpp"
#include "framework/plugins/updater/bundle_install.hpp"
#include "temp_dir.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// ---- The folder and its bundle --------------------------------------------------------------

struct Layout {
    fs::path root, parent, bundle;
};

void write_file(const fs::path& path, std::string_view text, fs::perms perms) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        CT_FUZZ_CHECK(out.good());
    }
    fs::permissions(path, perms);
}

const fw::BundleLayout bundle_layout{"org.example.fuzz", "run"};

void make_bundle(const fs::path& bundle) {
    fs::create_directories(bundle / "data");
    write_file(bundle / "run", "#!/bin/sh\necho old\n", fs::perms(0755));
    write_file(bundle / "bundle.id", "org.example.fuzz\n", fs::perms(0644));
    write_file(bundle / "data" / "info.txt", "old bundle\n", fs::perms(0644));
    fs::create_symlink("data/info.txt", bundle / "info");
}

const Layout& layout() {
    static const Layout l = [] {
        Layout out;
        out.root = ct_fuzz_temp_dir("bundle");
        out.parent = out.root / "parent";
        out.bundle = out.parent / "app";
        write_file(out.root / "sentinel", "outside the parent folder\n", fs::perms(0644));
        fs::create_directories(out.root / "outside");
        write_file(out.root / "outside" / "keep.txt", "keep\n", fs::perms(0600));
        make_bundle(out.bundle);
        return out;
    }();
    return l;
}

// Every path below `dir` (links not followed) with its kind, mode and contents or target;
// `skip` and what is below it are left out.
std::map<std::string, std::string> snapshot(const fs::path& dir, const fs::path& skip = {}) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path& p = it->path();
        if (p == skip) {
            it.disable_recursion_pending();
            continue;
        }
        const auto st = fs::symlink_status(p);
        std::string what = std::to_string(static_cast<int>(st.type())) + ":" +
                           std::to_string(static_cast<unsigned>(st.permissions())) + ":";
        if (st.type() == fs::file_type::symlink) {
            what += fs::read_symlink(p).string();
        } else if (st.type() == fs::file_type::regular) {
            std::ifstream in(p, std::ios::binary);
            what.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        out.emplace(p.lexically_relative(dir).string(), std::move(what));
    }
    return out;
}

// Paths below `dir` with their kinds only.
std::map<std::string, fs::file_type> kinds(const fs::path& dir) {
    std::map<std::string, fs::file_type> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        out.emplace(e.path().lexically_relative(dir).string(), e.symlink_status().type());
    return out;
}

// ---- What the package says -------------------------------------------------------------------

struct PackageTree {
    std::map<std::string, fs::file_type> kinds;
    std::map<std::string, std::int64_t> sizes; // of its regular files, the last entry's
    std::vector<std::string> tops;             // the distinct first components, in order
};

// The paths and kinds a package unpacks to, read with the same archive library; none when the
// library cannot read the package to its end or an entry leaves the top folder by name.
std::optional<PackageTree> package_tree(const Bytes& tar_gz) {
    const std::unique_ptr<archive, int (*)(archive*)> a(archive_read_new(), archive_read_free);
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_memory(a.get(), tar_gz.data(), tar_gz.size()) != ARCHIVE_OK)
        return std::nullopt;
    PackageTree tree;
    for (;;) {
        archive_entry* e = nullptr;
        const int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF)
            return tree;
        if (r < ARCHIVE_WARN)
            return std::nullopt;
        const char* name = archive_entry_pathname(e);
        if (!name)
            name = archive_entry_pathname_utf8(e);
        if (!name || *name == '/')
            return std::nullopt;
        std::vector<std::string> parts;
        std::string_view rest(name);
        while (!rest.empty()) {
            const auto slash = rest.find('/');
            const auto part = rest.substr(0, slash);
            if (part == "..")
                return std::nullopt;
            if (!part.empty() && part != ".")
                parts.emplace_back(part);
            if (slash == std::string_view::npos)
                break;
            rest.remove_prefix(slash + 1);
        }
        char buf[16384];
        while (archive_read_data(a.get(), buf, sizeof buf) > 0) {
        }
        if (!parts.empty() &&
            std::find(tree.tops.begin(), tree.tops.end(), parts[0]) == tree.tops.end())
            tree.tops.push_back(parts[0]);
        if (parts.size() < 2)
            continue; // the top folder itself
        std::string path;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            if (i > 1) {
                tree.kinds.emplace(path, fs::file_type::directory);
                path += '/';
            }
            path += parts[i];
        }
        fs::file_type kind = fs::file_type::regular;
        if (!archive_entry_hardlink(e) && !archive_entry_hardlink_utf8(e)) {
            if (archive_entry_filetype(e) == AE_IFDIR)
                kind = fs::file_type::directory;
            else if (archive_entry_filetype(e) == AE_IFLNK)
                kind = fs::file_type::symlink;
        }
        tree.kinds[path] = kind;
        tree.sizes.erase(path);
        if (kind == fs::file_type::regular && !archive_entry_hardlink(e) &&
            !archive_entry_hardlink_utf8(e))
            tree.sizes[path] = archive_entry_size(e);
    }
}

// ---- gzip and tar for the mutator ------------------------------------------------------------

constexpr std::size_t max_tar = 64 * 1024;

std::optional<Bytes> gunzip(const std::uint8_t* data, std::size_t size) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK)
        return std::nullopt;
    Bytes out(max_tar);
    z.next_in = const_cast<std::uint8_t*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int r = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    if (r != Z_STREAM_END)
        return std::nullopt;
    return out;
}

Bytes gzip(const Bytes& data) {
    z_stream z{};
    CT_FUZZ_CHECK(deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK);
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<std::uint8_t*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    CT_FUZZ_CHECK(deflate(&z, Z_FINISH) == Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Recomputes the checksum of every 512-byte block that carries the ustar magic.
void fix_checksums(Bytes& tar) {
    for (std::size_t at = 0; at + 512 <= tar.size(); at += 512) {
        std::uint8_t* h = tar.data() + at;
        if (std::memcmp(h + 257, "ustar", 5) != 0)
            continue;
        std::memset(h + 148, ' ', 8);
        unsigned sum = 0;
        for (int i = 0; i < 512; ++i)
            sum += h[i];
        char field[8];
        std::snprintf(field, sizeof field, "%06o", sum & 0777777);
        std::memcpy(h + 148, field, 7); // six digits and a NUL, then the space
    }
}

} // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
    if (seed % 8 != 0) {
        if (auto tar = gunzip(data, size); tar && !tar->empty()) {
            std::size_t tar_size = tar->size();
            tar->resize(std::max(max_tar, tar_size));
            tar_size = LLVMFuzzerMutate(tar->data(), tar_size, tar->size());
            tar->resize(tar_size);
            fix_checksums(*tar);
            const Bytes gz = gzip(*tar);
            if (gz.size() <= max_size) {
                std::copy(gz.begin(), gz.end(), data);
                return gz.size();
            }
        }
    }
    return LLVMFuzzerMutate(data, size, max_size);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Layout& l = layout();
    static const auto outside = snapshot(l.root, l.bundle);
    static const auto old_bundle = snapshot(l.bundle);

    const Bytes package(data, data + size);
    const auto installed = fw::install_bundle(package, l.bundle, bundle_layout);

    CT_FUZZ_CHECK(snapshot(l.root, l.bundle) == outside);
    CT_FUZZ_CHECK(fs::is_directory(fs::symlink_status(l.bundle)));
    if (!installed) {
        CT_FUZZ_CHECK(!installed.error().empty());
        CT_FUZZ_CHECK(snapshot(l.bundle) == old_bundle);
        return 0;
    }

    const auto expected = package_tree(package);
    CT_FUZZ_CHECK(expected.has_value());
    CT_FUZZ_CHECK(expected->tops.size() == 1);
    CT_FUZZ_CHECK(kinds(l.bundle) == expected->kinds);
    for (const auto& [file, bytes] : expected->sizes)
        CT_FUZZ_CHECK(fs::file_size(l.bundle / file) == static_cast<std::uintmax_t>(bytes));
    CT_FUZZ_CHECK(fs::is_regular_file(fs::symlink_status(l.bundle / "run")));
    CT_FUZZ_CHECK((fs::status(l.bundle / "run").permissions() & fs::perms::owner_exec) !=
                  fs::perms::none);
    {
        std::ifstream marker(l.bundle / "bundle.id", std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(marker),
                               std::istreambuf_iterator<char>()};
        CT_FUZZ_CHECK(text == "org.example.fuzz\n");
    }
    const fs::path inside = fs::canonical(l.bundle);
    for (const auto& e : fs::recursive_directory_iterator(l.bundle)) {
        if (!e.is_symlink())
            continue;
        std::error_code ec;
        const fs::path target = fs::weakly_canonical(e.path(), ec);
        if (ec)
            continue; // it cannot be resolved at all (a loop of links)
        const auto rel = target.lexically_relative(inside);
        CT_FUZZ_CHECK(!rel.empty() && *rel.begin() != "..");
    }

    fs::remove_all(l.bundle);
    make_bundle(l.bundle);
    return 0;
}
