// Build tool: packs the front-end files into the asset table source.
//
//   ct_pack_assets DIST_DIR ICON32_PNG OUT_CPP
//
// Text files become Brotli streams (quality 11, 22-bit window). The PNG icon is already
// compressed, so it is stored as one uncompressed meta-block. The script hash is computed
// from the very bytes that are stored, so the policy and the script can never disagree.
#include <brotli/encode.h>
#include <png.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr int kWindowBits = 22;

Bytes brotli_compress(const Bytes& in) {
    Bytes out(BrotliEncoderMaxCompressedSize(in.size()) + 16);
    size_t out_size = out.size();
    if (!BrotliEncoderCompress(11, kWindowBits, BROTLI_MODE_GENERIC, in.size(), in.data(),
                               &out_size, out.data()))
        throw std::runtime_error("brotli compression failed");
    out.resize(out_size);
    return out;
}

// Writes bits least significant first, as RFC 7932 reads them.
struct BitWriter {
    Bytes out;
    unsigned fill = 0;
    void put(std::uint32_t value, unsigned bits) {
        for (unsigned i = 0; i < bits; ++i) {
            if (fill == 0)
                out.push_back(0);
            out.back() |= static_cast<std::uint8_t>(((value >> i) & 1u) << fill);
            fill = (fill + 1) % 8;
        }
    }
    void align() { fill = 0; }
};

// One stream: the window, one uncompressed meta-block holding the bytes, an empty last one.
Bytes brotli_store(const Bytes& in) {
    if (in.empty() || in.size() > (1u << 24))
        throw std::runtime_error("cannot store this size");
    BitWriter w;
    w.put(1, 1);                // WBITS: 17 + n follows
    w.put(kWindowBits - 17, 3); // n = 5
    w.put(0, 1);                // ISLAST = 0
    const std::uint32_t mlen = static_cast<std::uint32_t>(in.size() - 1);
    unsigned nibbles = 4;
    while (nibbles < 6 && (mlen >> (4 * nibbles)) != 0)
        ++nibbles;
    w.put(nibbles - 4, 2);    // MNIBBLES
    w.put(mlen, 4 * nibbles); // MLEN - 1
    w.put(1, 1);              // ISUNCOMPRESSED
    w.align();                // the raw bytes start on a byte boundary
    w.out.insert(w.out.end(), in.begin(), in.end());
    w.put(1, 1); // ISLAST
    w.put(1, 1); // ISLASTEMPTY
    return w.out;
}

Bytes decode_icon(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        throw std::runtime_error("cannot read icon " + path + ": " + image.message);
    if (image.width != 32 || image.height != 32) {
        png_image_free(&image);
        throw std::runtime_error("the window icon must be 32 x 32 pixels: " + path);
    }
    image.format = PNG_FORMAT_RGBA;
    Bytes rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr))
        throw std::runtime_error("cannot decode icon " + path + ": " + image.message);
    return rgba;
}

std::string script_hash(const Bytes& script) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, script.data(), script.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

void write_array(std::ostream& os, const std::string& name, const Bytes& bytes) {
    os << "alignas(16) const std::uint8_t " << name << "[" << bytes.size() << "] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 20 == 0)
            os << "\n   ";
        os << ' ' << static_cast<unsigned>(bytes[i]) << ',';
    }
    os << "\n};\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: ct_pack_assets DIST_DIR ICON32_PNG OUT_CPP\n";
        return 2;
    }
    try {
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium failed to start");
        const std::string dist = argv[1];

        struct File {
            std::string key, symbol;
            Bytes stored;
        };
        // Sorted by key: the table is searched by binary search.
        std::vector<File> files;
        const Bytes script = read_file(dist + "/panel.js");
        files.push_back({"/icon.png", "icon_png", brotli_store(read_file(dist + "/icon.png"))});
        files.push_back(
            {"/index.html", "index_html", brotli_compress(read_file(dist + "/index.html"))});
        files.push_back(
            {"/panel.css", "panel_css", brotli_compress(read_file(dist + "/panel.css"))});
        files.push_back({"/panel.js", "panel_js", brotli_compress(script)});
        std::sort(files.begin(), files.end(), [](auto& a, auto& b) { return a.key < b.key; });

        std::ostringstream os;
        os << "// Generated by ct_pack_assets from the built front-end files; do not edit.\n"
              "#include \"config/embedded.hpp\"\n\n#include <cstdint>\n#include <string_view>\n\n"
              "namespace {\n\n";
        for (const auto& f : files)
            write_array(os, f.symbol, f.stored);
        write_array(os, "window_icon", decode_icon(argv[2]));
        os << "\nconstexpr fw::AssetEntry entries[] = {\n";
        for (const auto& f : files)
            os << "    {\"" << f.key << "\", {" << f.symbol << ", sizeof " << f.symbol << "}},\n";
        os << "};\n\n"
           << "constexpr std::string_view script_hashes[] = {\"" << script_hash(script) << "\"};\n"
           << "constexpr std::span<const std::string_view> no_hashes{};\n"
           << "constexpr fw::PageHashes page_hashes[] = {{\"/index.html\", no_hashes}};\n\n"
           << "} // namespace\n\n"
           << "namespace config {\n\n"
           << "const fw::AssetTable& embedded_assets() {\n"
           << "    static const fw::AssetTable table{entries, script_hashes, page_hashes};\n"
           << "    return table;\n}\n\n"
           << "std::span<const std::uint8_t> default_window_icon_rgba() { return window_icon; }\n\n"
           << "} // namespace config\n";

        std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
        out << os.str();
        if (!out.flush())
            throw std::runtime_error(std::string("cannot write ") + argv[3]);
    } catch (const std::exception& e) {
        std::cerr << "ct_pack_assets: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
