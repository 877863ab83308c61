/*
 * Answers requests of the local page origin from a compile-time table of files, each stored as one
 * Brotli stream. serve_asset normalises the request path, then tries a fixed sequence of candidate
 * keys, looking each up by binary search (find_key) and decompressing it with brotli_decode.
 * Pages, meaning candidates ending in ".html", also get a Content-Security-Policy whose script-src
 * carries the table's script hashes followed by the page's own. The content type comes from a PNG
 * signature check on the decoded body, then from the request path's extension.
 */
#include "framework/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace fw {

namespace {

// Needs items sorted ascending by key, as AssetTable promises; a missing key gives end(), and with
// duplicate keys the first one wins.
template <class T> auto find_key(std::span<const T> items, std::string_view key) {
    auto it = std::lower_bound(items.begin(), items.end(), key,
                               [](const T& item, std::string_view k) { return item.key < k; });
    return (it != items.end() && it->key == key) ? it : items.end();
}

// -1 marks a non-hex character, so a malformed percent escape is kept literally.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80)
        return 1;
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    // 0xC0 and 0xC1 are excluded as lead bytes because they could only start overlong forms.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // The narrowed second-byte ranges reject overlong forms (E0, F0), UTF-16 surrogates (ED)
        // and code points above U+10FFFF (F4).
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string is invalid: "\xC3\xA9" gives 2, while a lone
    // "\xC3" gives 0.
    if (i + n > s.size())
        return 0;
    if (b(i + 1) < lo || b(i + 1) > hi)
        return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF)
            return 0;
    return n;
}

// Percent-decodes a path; byte sequences that are not UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view in) {
    std::string bytes;
    bytes.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Bytes are decoded before validation, so "%C3%A9" becomes "é" and "%FF" becomes U+FFFD.
        if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 &&
            hex_value(in[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
            i += 2;
        } else {
            bytes.push_back(in[i]);
        }
    }
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8_sequence(bytes, i);
        // Each invalid byte becomes one U+FFFD, and the scan resumes at the next byte as a
        // possible new lead.
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes, i, n);
            i += n;
        }
    }
    return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string content_type_for(std::span<const std::uint8_t> body, std::string_view path) {
    static constexpr std::array<std::uint8_t, 8> png_signature{0x89, 'P',  'N',  'G',
                                                               '\r', '\n', 0x1A, '\n'};
    // The signature check runs first, so a PNG body is typed "image/png" whatever its name.
    if (body.size() >= png_signature.size() &&
        std::equal(png_signature.begin(), png_signature.end(), body.begin()))
        return "image/png";
    // Only the last segment of the request path counts, not the candidate key: "/about" served as
    // "/about.html" has no dot and falls to the "text/html" default, and so does any other
    // extension.
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string_view ext = name.substr(dot + 1);
        if (ext == "html")
            return "text/html";
        if (ext == "js")
            return "text/javascript";
        if (ext == "css")
            return "text/css";
    }
    return "text/html";
}

} // namespace

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
    // The decoder is owned by unique_ptr, so every return path frees it.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state)
        return std::nullopt;

    std::vector<std::uint8_t> out;
    out.reserve(stream.size());
    std::array<std::uint8_t, 4096> in_buf{};
    std::array<std::uint8_t, 4096> out_buf{};
    std::size_t consumed = 0;
    std::size_t avail_in = 0;
    const std::uint8_t* next_in = in_buf.data();

    for (;;) {
        // The 4,096-byte input buffer is refilled only once the decoder has consumed all of it; a
        // 10,000-byte stream goes in as 4,096, 4,096 and 1,808 bytes.
        if (avail_in == 0 && consumed < stream.size()) {
            avail_in = std::min(in_buf.size(), stream.size() - consumed);
            std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(consumed), avail_in,
                        in_buf.begin());
            consumed += avail_in;
            next_in = in_buf.data();
        }
        std::size_t avail_out = out_buf.size();
        std::uint8_t* next_out = out_buf.data();
        const auto result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                          &avail_out, &next_out, nullptr);
        // Whatever was produced is appended before the result is checked, so NEEDS_MORE_OUTPUT
        // simply loops to drain more.
        out.insert(out.end(), out_buf.data(), next_out);
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            // Bytes after the end of the stream mean the entry is not one stream.
            if (avail_in != 0 || consumed != stream.size())
                return std::nullopt;
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            continue;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            // The decoder wants more input but the stream is exhausted, so the stream is
            // truncated.
            if (consumed == stream.size())
                return std::nullopt; // truncated
            continue;
        case BROTLI_DECODER_RESULT_ERROR:
        default:
            return std::nullopt;
        }
    }
}

std::optional<std::span<const std::uint8_t>> AssetTable::stored(std::string_view key) const {
    auto it = find_key(entries, key);
    if (it == entries.end())
        return std::nullopt;
    return it->data;
}

// A missing key and an undecodable entry both give nothing.
std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
    auto data = stored(key);
    if (!data)
        return std::nullopt;
    return brotli_decode(*data);
}

std::vector<std::string> AssetTable::hashes_of(std::string_view page_key) const {
    std::vector<std::string> out(script_hashes.begin(), script_hashes.end());
    auto it = find_key(page_hashes, page_key);
    if (it != page_hashes.end())
        out.insert(out.end(), it->hashes.begin(), it->hashes.end());
    return out;
}

std::string csp_with_hashes(std::string_view policy, const std::vector<std::string>& hashes) {
    std::string out;
    bool found = false;
    std::size_t start = 0;
    // The "<=" also visits the segment after the last ';', even when it is empty.
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos)
            end = policy.size();
        std::string directive(policy.substr(start, end - start));
        const auto first = directive.find_first_not_of(' ');
        const std::string_view trimmed = first == std::string::npos
                                             ? std::string_view{}
                                             : std::string_view(directive).substr(first);
        // Leading spaces are trimmed only for matching; "script-src-elem" does not match, and
        // every matching directive gets the hashes. For example, "default-src 'self'; script-src
        // 'self'" with 'sha256-x' becomes "default-src 'self'; script-src 'self' 'sha256-x'".
        if (trimmed == "script-src" || trimmed.starts_with("script-src ")) {
            found = true;
            for (const auto& h : hashes)
                directive += " " + h;
        }
        if (!out.empty())
            out += ";";
        out += directive;
        start = end + 1;
    }
    // With no script-src directive, one is appended to carry the hashes.
    if (!found && !hashes.empty()) {
        out += "; script-src";
        for (const auto& h : hashes)
            out += " " + h;
    }
    return out;
}

Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view request_path,
                                  std::string_view policy) {
    std::string_view raw = request_path;
    // At most one trailing slash is dropped, before decoding, so an encoded "%2F" at the end
    // stays.
    if (ends_with(raw, "/"))
        raw.remove_suffix(1);
    std::string path = percent_decode_lossy(raw);
    // After one leading slash is removed, a remaining slash is kept as the key's own, so "//a.js"
    // still looks up "/a.js".
    if (!path.empty() && path.front() == '/')
        path.erase(0, 1);
    if (path.empty())
        path = "index.html";
    const std::string key = path.front() == '/' ? path : "/" + path;

    // For "/docs/", the candidates are "/docs", "/docs.html", "/docs/index.html" and
    // "/index.html". Because "/index.html" comes last, any unknown path gets the index page, and
    // the error is reached only when that entry is missing or undecodable.
    const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
    for (const auto& candidate : candidates) {
        auto body = table.get(candidate);
        if (!body)
            continue;
        AssetResponse response;
        response.key = candidate;
        // The type is taken from the body and the decoded request path, not from the candidate
        // that matched.
        response.content_type = content_type_for(*body, path);
        response.body = std::move(*body);
        if (ends_with(candidate, ".html"))
            response.csp = csp_with_hashes(policy, table.hashes_of(candidate));
        return response;
    }
    return err("asset not found: " + key);
}

} // namespace fw
