// The basic URL parser of the WHATWG URL Standard, for absolute URLs (there is never a base URL
// and never a state override), with its host parser and serializer.
//
// The parser walks UTF-8 bytes rather than code points: every decision it takes is about an ASCII
// character, and every set used to percent-encode contains all bytes from 0x80 up, so encoding a
// code point's UTF-8 bytes one by one gives the same text. Ill-formed UTF-8 is first replaced by
// U+FFFD the way a UTF-8 decoder does, so the bytes always spell scalar values.
//
// Domain to ASCII (UTS #46, nontransitional, no STD3 rules, no DNS length check) uses libidn2.
// libidn2 implements IDNA2008 with UTS #46 mapping in front, which is stricter than UTS #46 alone;
// domain_to_ascii() below bridges the gap where libidn2 allows it and the rest is listed there.

#include "base/url.hpp"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <utility>
#include <vector>

namespace fw {

namespace {

constexpr const char* no_scheme = "relative URL without a base";
constexpr const char* empty_host = "empty host";
constexpr const char* invalid_port = "invalid port number";
constexpr const char* invalid_ipv4 = "invalid IPv4 address";
constexpr const char* invalid_ipv6 = "invalid IPv6 address";
constexpr const char* invalid_domain_char = "invalid domain character";
constexpr const char* invalid_host_char = "invalid host character";
constexpr const char* invalid_idn = "invalid international domain name";

// Returned by at() past the end of the input; no byte value read through unsigned char equals it.
constexpr int eof = -1;

bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
bool is_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_hex(int c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char lower(int c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

// Expects a hex digit; letters are folded to lower case before 'a' is taken off.
int hex_value(int c) {
    if (is_digit(c))
        return c - '0';
    return lower(c) - 'a' + 10;
}

// Only A-Z change; bytes from 0x80 up are left as they are.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& ch : out)
        ch = lower(static_cast<unsigned char>(ch));
    return out;
}

// Case-insensitive check for the "xn--" prefix of an ACE label.
bool starts_with_xn(std::string_view label) {
    return label.size() >= 4 && lower(static_cast<unsigned char>(label[0])) == 'x' &&
           lower(static_cast<unsigned char>(label[1])) == 'n' && label[2] == '-' && label[3] == '-';
}

bool is_ascii(std::string_view s) {
    for (char ch : s)
        if (static_cast<unsigned char>(ch) >= 0x80)
            return false;
    return true;
}

// ---- UTF-8 ---------------------------------------------------------------------------------

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Well-formed UTF-8: each ill-formed subsequence becomes one U+FFFD, as a UTF-8 decoder emits.
std::string to_valid_utf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const auto b = static_cast<unsigned char>(in[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        // Lead bytes C2-DF take one continuation byte, E0-EF two and F0-F4 three; the first
        // continuation's range is narrowed for E0 and F0 (overlong forms), ED (surrogates) and F4
        // (code points past U+10FFFF). Any other byte from 0x80 up cannot start a sequence.
        std::size_t need = 0;
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            lo = b == 0xE0 ? 0xA0 : 0x80;
            hi = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            lo = b == 0xF0 ? 0x90 : 0x80;
            hi = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            out += replacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        std::size_t seen = 0;
        // Only the first continuation byte uses the narrowed range; later ones take any of 80-BF.
        for (; seen < need && j < in.size(); ++seen, ++j) {
            const auto cb = static_cast<unsigned char>(in[j]);
            if (cb < (seen == 0 ? lo : 0x80) || cb > (seen == 0 ? hi : 0xBF))
                break;
        }
        // On a failed check the loop stops before counting the failing byte, so j points at it:
        // for E2 82 41 one U+FFFD is written and 0x41 is read next as 'A'. A sequence cut off by
        // the end of input also gives one U+FFFD.
        if (seen == need)
            out.append(in.substr(i, need + 1));
        else
            out += replacement; // the offending byte (if any) is read again
        i = j;
    }
    return out;
}

// Code points of well-formed UTF-8.
std::u32string code_points(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The sequence length follows from the lead byte alone, which holds only for input that
        // to_valid_utf8 has already made well-formed.
        const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < len && i + k < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out += cp;
        i += len;
    }
    return out;
}

// ---- percent-encoding ----------------------------------------------------------------------

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// The sets nest: query lies within special_query and within path, path within userinfo, and bytes
// outside 0x20-0x7E are in every set. So a space is encoded everywhere but in the C0 control set,
// and an apostrophe only in special_query.
bool in_set(unsigned char b, EncodeSet set) {
    if (b < 0x20 || b > 0x7E)
        return true; // the C0 control set, part of every other set
    switch (set) {
    case EncodeSet::c0_control:
        return false;
    case EncodeSet::fragment:
        return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::query:
        return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    case EncodeSet::special_query:
        return in_set(b, EncodeSet::query) || b == '\'';
    case EncodeSet::path:
        return in_set(b, EncodeSet::query) || b == '?' || b == '^' || b == '`' || b == '{' ||
               b == '}';
    case EncodeSet::userinfo:
        // '[' to '^' covers '[', '\', ']' and '^'.
        return in_set(b, EncodeSet::path) || b == '/' || b == ':' || b == ';' || b == '=' ||
               b == '@' || (b >= '[' && b <= '^') || b == '|';
    }
    return true;
}

// Bytes in the set become '%' and two upper-case hex digits, so a space in a path is written
// "%20"; others are copied as they are.
void append_encoded(std::string& out, int c, EncodeSet set) {
    const auto b = static_cast<unsigned char>(c);
    if (!in_set(b, set)) {
        out += static_cast<char>(b);
        return;
    }
    static constexpr char hex_digits[] = "0123456789ABCDEF";
    out += '%';
    out += hex_digits[b >> 4];
    out += hex_digits[b & 0x0F];
}

// A '%' is decoded only when two hex digits follow; "%41" becomes "A", while "%4" and "%zz" stay
// as they are. The result may hold any byte, including ill-formed UTF-8 and NUL.
std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && is_hex(static_cast<unsigned char>(in[i + 1])) &&
            is_hex(static_cast<unsigned char>(in[i + 2]))) {
            out += static_cast<char>(hex_value(static_cast<unsigned char>(in[i + 1])) * 16 +
                                     hex_value(static_cast<unsigned char>(in[i + 2])));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// ---- hosts ---------------------------------------------------------------------------------

struct Host {
    Url::HostKind kind;
    std::string text; // serialized
};

bool is_forbidden_host_char(unsigned char b) {
    switch (b) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

// Domains additionally refuse C0 controls, '%' and DEL, checked on the text after percent-decoding
// and IDNA conversion.
bool is_forbidden_domain_char(unsigned char b) {
    return is_forbidden_host_char(b) || b < 0x20 || b == '%' || b == 0x7F;
}

// Parses the text between the brackets into eight 16-bit pieces and writes it back in its shortest
// form. `compress` records the piece index right after a "::"; pieces read after it are moved to
// the end of the array once the input is read.
Result<Host> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) {
        return i < in.size() ? static_cast<unsigned char>(in[i]) : eof;
    };

    // A leading ':' is allowed only as part of "::"; ":1" fails.
    if (at(p) == ':') {
        if (at(p + 1) != ':')
            return err(invalid_ipv6);
        p += 2;
        compress = ++piece;
    }
    while (at(p) != eof) {
        if (piece == 8)
            return err(invalid_ipv6);
        // A ':' at the start of a piece is the second colon of "::"; a second "::" in one address
        // fails.
        if (at(p) == ':') {
            if (compress)
                return err(invalid_ipv6);
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four hex digits per piece; a fifth is neither ':' nor the end and fails below.
        while (length < 4 && is_hex(at(p))) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An IPv4 address in the last two pieces: "::ffff:127.0.0.1".
            if (length == 0)
                return err(invalid_ipv6);
            // The hex digits just read were the first IPv4 number; they are read again as decimal,
            // and the address must fit the last two pieces.
            p -= length;
            if (piece > 6)
                return err(invalid_ipv6);
            int numbers_seen = 0;
            while (at(p) != eof) {
                int v4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return err(invalid_ipv6);
                }
                if (!is_digit(at(p)))
                    return err(invalid_ipv6);
                while (is_digit(at(p))) {
                    const int number = at(p) - '0';
                    if (v4_piece == -1)
                        v4_piece = number;
                    else if (v4_piece == 0)
                        return err(invalid_ipv6); // no leading zeros
                    else
                        v4_piece = v4_piece * 10 + number;
                    if (v4_piece > 255)
                        return err(invalid_ipv6);
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece;
            }
            if (numbers_seen != 4)
                return err(invalid_ipv6);
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == eof)
                return err(invalid_ipv6);
        } else if (at(p) != eof) {
            return err(invalid_ipv6);
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    // For "1::2", 1 goes to piece 0, "::" sets compress to 2, 2 goes to piece 2, and one swap
    // moves it to piece 7, giving 1:0:0:0:0:0:0:2. Without "::" all eight pieces must have been
    // given.
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return err(invalid_ipv6);
    }

    // Serialize, compressing the first longest run of two or more zero pieces.
    std::optional<std::size_t> longest;
    // Runs must be longer than this to be compressed, so a single zero piece is written as "0";
    // the strict comparison keeps the first of two equally long runs: 1:0:0:1:0:0:1:1 becomes
    // "1::1:0:0:1:1".
    std::size_t longest_size = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > longest_size) {
            longest = i;
            longest_size = j - i;
        }
        i = j;
    }
    std::string out = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (longest && i == *longest) {
            // A run at the start needs both colons; elsewhere the piece before already wrote one.
            // A run reaching piece 7 leaves the text ending in "::".
            out += i == 0 ? "::" : ":";
            i += longest_size - 1;
            continue;
        }
        char buf[8];
        // Lower-case hex without leading zeros.
        const auto res = std::to_chars(buf, buf + sizeof buf, address[i], 16);
        out.append(buf, res.ptr);
        if (i != 7)
            out += ':';
    }
    out += ']';
    return Host{Url::HostKind::ipv6, std::move(out)};
}

// One part of an IPv4 address: decimal, octal with a leading "0", hexadecimal with "0x".
// Values past 2^32 are held at 2^32, which every caller rejects.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
    if (in.empty())
        return std::nullopt;
    unsigned radix = 10;
    // "0x" alone leaves no digits and reads as 0; a lone "0" stays decimal; "08" is octal and
    // fails on '8'.
    if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
        in.remove_prefix(2);
        radix = 16;
    } else if (in.size() >= 2 && in[0] == '0') {
        in.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char ch : in) {
        const auto c = static_cast<unsigned char>(ch);
        const bool ok = radix == 16 ? is_hex(c) : radix == 10 ? is_digit(c) : c >= '0' && c <= '7';
        if (!ok)
            return std::nullopt;
        // Holding the value at 2^32 keeps value * radix far below 2^64, however many digits
        // follow.
        value = std::min<std::uint64_t>(value * radix + static_cast<unsigned>(hex_value(c)),
                                        std::uint64_t{1} << 32);
    }
    return value;
}

// Always at least one part; a trailing dot gives an empty last part.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// Whether a domain's last label (ignoring one trailing dot) is a number, which makes the whole
// host an IPv4 address or a failure: "example.1" is not a domain.
bool ends_in_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    // Checked before parse_ipv4_number because decimal digits with a leading zero, as in
    // "example.09", fail there as octal; they still count as a number, so the host then fails in
    // parse_ipv4 instead of passing as a domain.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos)
        return true;
    return parse_ipv4_number(last).has_value();
}

Result<Host> parse_ipv4(std::string_view in) {
    auto parts = split_dots(in);
    // One trailing dot is allowed: "1.2.3.4." reads as 1.2.3.4. A lone empty part is kept and
    // fails as a number.
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return err(invalid_ipv4);
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        const auto n = parse_ipv4_number(part);
        if (!n)
            return err(invalid_ipv4);
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255)
            return err(invalid_ipv4);
    // The last number fills all bytes left: one number must be below 2^32, two leave 2^24 for the
    // last, four leave 2^8. So "127.1" gives 127 and 1, read as 127.0.0.1. A value held at 2^32
    // fails here.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size()))))
        return err(invalid_ipv4);
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        ipv4 += numbers[i] << (8 * (3 - i));

    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((ipv4 >> shift) & 0xFF);
        if (shift != 0)
            out += '.';
    }
    return Host{Url::HostKind::ipv4, std::move(out)};
}

// Characters that UTS #46 processes differently in transitional and nontransitional mode
// (U+00DF, U+03C2, U+200C, U+200D), and U+1E9E, which maps to one of them.
bool has_deviation(std::string_view label) {
    for (char32_t cp : code_points(label))
        if (cp == 0xDF || cp == 0x3C2 || cp == 0x200C || cp == 0x200D || cp == 0x1E9E)
            return true;
    return false;
}

// Code points of the right-to-left scripts (Hebrew to the Arabic supplements, their presentation
// forms, and the right-to-left blocks of the supplementary planes).
bool has_rtl(std::string_view domain) {
    for (char32_t cp : code_points(domain))
        if ((cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) ||
            (cp >= 0xFE70 && cp <= 0xFEFF) || (cp >= 0x10800 && cp <= 0x10FFF) ||
            (cp >= 0x1E800 && cp <= 0x1EFFF))
            return true;
    return false;
}

// One label through libidn2, or nothing when it is not a valid IDNA label.
std::optional<std::string> label_to_ascii(const std::string& label, bool domain_has_rtl) {
    std::uint8_t* out = nullptr;
    const auto* in = reinterpret_cast<const std::uint8_t*>(label.c_str());
    // The label is tried nontransitionally first; the transitional retry below happens only for
    // rejections about disallowed code points or context rules.
    int rc = idn2_lookup_u8(in, &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    // IDNA2008 disallows symbols that UTS #46 keeps ("☕.example" is "xn--53h.example").
    // libidn2's transitional mode checks only the UTS #46 status of each code point, so it gives
    // the nontransitional answer for labels without deviation characters. Its checks skip the
    // bidi rule, so a domain with right-to-left text keeps the stricter answer.
    if ((rc == IDN2_DISALLOWED || rc == IDN2_CONTEXTO || rc == IDN2_CONTEXTO_NO_RULE) &&
        !domain_has_rtl && !has_deviation(label)) {
        idn2_free(out);
        out = nullptr;
        rc = idn2_lookup_u8(in, &out, IDN2_TRANSITIONAL | IDN2_NFC_INPUT);
    }
    if (rc != IDN2_OK) {
        idn2_free(out);
        return std::nullopt;
    }
    // Copied into a std::string before libidn2's buffer is freed.
    std::string result(reinterpret_cast<const char*>(out));
    idn2_free(out);
    return result;
}

// Domain to ASCII with UTS #46 as the URL Standard configures it. Where libidn2 differs:
// - labels are checked one by one, so the bidi rule applies within a label but not across the
//   labels of a domain;
// - an internationalized label may not begin or end with '-' nor hold "--" at its third and
//   fourth place, and may not encode to more than 63 bytes (the standard checks neither);
// - libidn2's Unicode tables may be older than the standard's, so recently assigned code points
//   can fail.
// ASCII labels that are not "xn--" labels only have their case folded, as the standard says,
// which keeps names like "a_b", "-x-" or long labels working.
Result<std::string> domain_to_ascii(std::string_view domain) {
    // When no label needs libidn2, the whole domain is folded at once.
    bool fast = is_ascii(domain);
    for (std::string_view label : split_dots(domain))
        fast = fast && !starts_with_xn(label);

    std::string out;
    if (fast) {
        out = ascii_lower(domain);
    } else {
        // Decided once for the whole domain, since the choice in label_to_ascii() depends on
        // right-to-left text in any label.
        const bool rtl = has_rtl(domain);
        std::string label;
        auto convert_label = [&]() -> const char* {
            if (label.find('\0') != std::string::npos)
                return invalid_domain_char; // and libidn2 reads C strings
            if (is_ascii(label) && !starts_with_xn(label)) {
                out += ascii_lower(label);
            } else if (!label.empty()) {
                auto ascii = label_to_ascii(label, rtl);
                if (!ascii)
                    return invalid_idn;
                out += *ascii;
            }
            label.clear();
            return nullptr;
        };
        // Label separators: U+002E and the three dots that UTS #46 maps to it.
        for (std::size_t i = 0; i < domain.size();) {
            const std::string_view rest = domain.substr(i);
            std::size_t dot = 0;
            if (rest[0] == '.')
                dot = 1;
            else if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x8E") ||
                     rest.starts_with("\xEF\xBD\xA1"))
                dot = 3;
            if (dot == 0) {
                label += rest[0];
                ++i;
                continue;
            }
            if (const char* error = convert_label())
                return err(error);
            // Every separator, one byte or three, is written as '.', so a trailing separator
            // leaves a trailing dot.
            out += '.';
            i += dot;
        }
        if (const char* error = convert_label())
            return err(error);
    }
    if (out.empty())
        return err(invalid_idn);
    // The check runs on the converted text, so a decoded "%2F" that put a '/' into the domain
    // fails here.
    for (char ch : out)
        if (is_forbidden_domain_char(static_cast<unsigned char>(ch)))
            return err(invalid_domain_char);
    return out;
}

// Forbidden characters fail; everything else is kept, with bytes outside 0x20-0x7E
// percent-encoded. '%' is allowed, so existing escapes stay. An empty input gives an empty host.
Result<Host> parse_opaque_host(std::string_view in) {
    for (char ch : in)
        if (is_forbidden_host_char(static_cast<unsigned char>(ch)))
            return err(invalid_host_char);
    std::string out;
    for (char ch : in)
        append_encoded(out, static_cast<unsigned char>(ch), EncodeSet::c0_control);
    const auto kind = out.empty() ? Url::HostKind::empty : Url::HostKind::opaque;
    return Host{kind, std::move(out)};
}

Result<Host> parse_host(std::string_view in, bool is_opaque) {
    // A leading '[' always means IPv6, for special and non-special schemes alike; "[1" without the
    // closing bracket fails.
    if (in.starts_with('[')) {
        if (!in.ends_with(']'))
            return err(invalid_ipv6);
        return parse_ipv6(in.substr(1, in.size() - 2));
    }
    // Non-special hosts are kept opaque, with no IDNA or IPv4 processing.
    if (is_opaque)
        return parse_opaque_host(in);
    // Percent-decoding can produce bytes that are not UTF-8, so the text is made well-formed again
    // before IDNA sees it.
    const std::string domain = to_valid_utf8(percent_decode(in));
    auto ascii = domain_to_ascii(domain);
    if (!ascii)
        return Error{ascii.error()};
    if (ends_in_number(*ascii))
        return parse_ipv4(*ascii);
    return Host{Url::HostKind::domain, std::move(*ascii)};
}

// ---- schemes and paths ---------------------------------------------------------------------

bool is_special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Ports equal to these are dropped by the parser, so they never show in href or origin.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

// "c:" and "c|" both count; the path state turns the second into "c:" for the first segment of a
// file URL.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
           (s[1] == ':' || s[1] == '|');
}

// Percent-encoded dots count as dots in either case: "%2E" and "%2e".
bool is_single_dot(std::string_view s) {
    return s == "." || ascii_lower(s) == "%2e";
}

bool is_double_dot(std::string_view s) {
    const std::string l = ascii_lower(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

} // namespace

// ---- the state machine ---------------------------------------------------------------------

class Url::Parser {
public:
    // n_ and p_ are signed so that a state can step back with --p_; the loop's ++p_ then reads the
    // same character again.
    explicit Parser(std::string input)
        : in_(std::move(input)), n_(static_cast<std::ptrdiff_t>(in_.size())) {}

    Result<Url> run();

private:
    enum class State {
        scheme_start,
        scheme,
        special_authority_slashes,
        special_authority_ignore_slashes,
        path_or_authority,
        authority,
        host,
        port,
        file,
        file_slash,
        file_host,
        path_start,
        path,
        opaque_path,
        query,
        fragment,
    };

    int at(std::ptrdiff_t i) const {
        return i < n_ ? static_cast<unsigned char>(in_[static_cast<std::size_t>(i)]) : eof;
    }
    // The input after the current character.
    bool remaining_starts_with(char ch) const { return at(p_ + 1) == ch; }
    // A backslash ends a component only in special URLs, where it counts as a slash.
    bool ends_component(int c) const {
        return c == eof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\');
    }
    void set_host(Host host) {
        url_.host_kind_ = host.kind;
        url_.host_ = std::move(host.text);
    }
    void shorten_path() {
        if (url_.scheme_ == "file" && path_.size() == 1 && path_[0].size() == 2 &&
            is_alpha(static_cast<unsigned char>(path_[0][0])) && path_[0][1] == ':')
            return;
        if (!path_.empty())
            path_.pop_back();
    }

    std::string in_;
    std::ptrdiff_t n_;
    std::ptrdiff_t p_ = 0;
    // The URL built up while parsing; path segments gather in path_ and are joined into it after
    // the loop.
    Url url_;
    bool special_ = false;
    std::vector<std::string> path_;
};

Result<Url> Url::Parser::run() {
    State state = State::scheme_start;
    // One buffer is shared by the scheme, authority, host, port and path states; a state that
    // finishes with it clears it, except where file_host hands a drive letter on to the path.
    std::string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;

    // Each pass reads the character at p_; the pass with p_ == n_ reads eof so that the state in
    // force can finish its buffer.
    for (;; ++p_) {
        const int c = at(p_);
        switch (state) {
        case State::scheme_start:
            // A URL must start with a letter, so "/x" or "1:x" fail: there is no base URL to
            // resolve against.
            if (!is_alpha(c))
                return err(no_scheme);
            buffer += lower(c);
            state = State::scheme;
            break;

        case State::scheme:
            if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                buffer += lower(c);
            } else if (c == ':') {
                url_.scheme_ = std::move(buffer);
                buffer.clear();
                special_ = is_special_scheme(url_.scheme_);
                if (url_.scheme_ == "file") {
                    state = State::file;
                } else if (special_) {
                    state = State::special_authority_slashes;
                } else if (remaining_starts_with('/')) {
                    state = State::path_or_authority;
                    ++p_;
                } else {
                    url_.opaque_path_ = true;
                    state = State::opaque_path;
                }
            } else {
                // Input that ends before any ':' also fails here, as eof is none of the accepted
                // characters.
                return err(no_scheme);
            }
            break;

        case State::special_authority_slashes:
            state = State::special_authority_ignore_slashes;
            // "//" is skipped when present; otherwise the character is read again, and the next
            // state skips any further '/' or '\', so "http:example.com" and "http:\\example.com"
            // both reach the authority.
            if (c == '/' && remaining_starts_with('/'))
                ++p_;
            else
                --p_;
            break;

        case State::special_authority_ignore_slashes:
            if (c != '/' && c != '\\') {
                state = State::authority;
                --p_;
            }
            break;

        case State::path_or_authority:
            if (c == '/') {
                state = State::authority;
            } else {
                state = State::path;
                --p_;
            }
            break;

        case State::authority:
            if (c == '@') {
                // Everything up to the last '@' is user info; earlier '@'s belong to it.
                if (at_sign_seen)
                    buffer.insert(0, "%40");
                at_sign_seen = true;
                // The first ':' in the user info, over all '@'-separated chunks, splits username
                // from password; later ones are encoded. "a@b@host" gives the username "a%40b".
                for (char ch : buffer) {
                    if (ch == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    append_encoded(password_token_seen ? url_.password_ : url_.username_,
                                   static_cast<unsigned char>(ch), EncodeSet::userinfo);
                }
                buffer.clear();
            } else if (ends_component(c)) {
                if (at_sign_seen && buffer.empty())
                    return err(empty_host);
                // Steps back over the buffered text and the current character so that the host
                // state reads the host from its start.
                p_ -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                buffer.clear();
                state = State::host;
            } else {
                buffer += static_cast<char>(c);
            }
            break;

        case State::host:
            // Colons inside brackets belong to an IPv6 address, not to a port.
            if (c == ':' && !inside_brackets) {
                if (buffer.empty())
                    return err(empty_host);
                auto host = parse_host(buffer, !special_);
                if (!host)
                    return Error{host.error()};
                set_host(std::move(*host));
                buffer.clear();
                state = State::port;
            } else if (ends_component(c)) {
                --p_;
                if (special_ && buffer.empty())
                    return err(empty_host);
                auto host = parse_host(buffer, !special_);
                if (!host)
                    return Error{host.error()};
                set_host(std::move(*host));
                buffer.clear();
                state = State::path_start;
            } else {
                if (c == '[')
                    inside_brackets = true;
                if (c == ']')
                    inside_brackets = false;
                buffer += static_cast<char>(c);
            }
            break;

        case State::port:
            if (is_digit(c)) {
                buffer += static_cast<char>(c);
            } else if (ends_component(c)) {
                if (!buffer.empty()) {
                    // Checking after each digit stops long digit strings before they could
                    // overflow and refuses anything above 65535.
                    std::uint32_t port = 0;
                    for (char d : buffer) {
                        port = port * 10 + static_cast<std::uint32_t>(d - '0');
                        if (port > 65535)
                            return err(invalid_port);
                    }
                    if (default_port(url_.scheme_) == port)
                        url_.port_.reset();
                    else
                        url_.port_ = static_cast<std::uint16_t>(port);
                    buffer.clear();
                }
                state = State::path_start;
                --p_;
            } else {
                return err(invalid_port);
            }
            break;

        case State::file:
            url_.host_kind_ = HostKind::empty;
            url_.host_.clear();
            if (c == '/' || c == '\\') {
                state = State::file_slash;
            } else {
                state = State::path;
                --p_;
            }
            break;

        case State::file_slash:
            if (c == '/' || c == '\\') {
                state = State::file_host;
            } else {
                state = State::path;
                --p_;
            }
            break;

        case State::file_host:
            if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --p_;
                if (is_windows_drive_letter(buffer)) {
                    // "file://c:/x" is the path "/c:/x"; the buffer goes on into the path.
                    state = State::path;
                } else if (buffer.empty()) {
                    url_.host_kind_ = HostKind::empty;
                    state = State::path_start;
                } else {
                    auto host = parse_host(buffer, false);
                    if (!host)
                        return Error{host.error()};
                    // Domains are already lower case, so "LOCALHOST" also becomes the empty host;
                    // IP addresses and other domains stay.
                    if (host->kind == HostKind::domain && host->text == "localhost")
                        host = Host{HostKind::empty, {}};
                    set_host(std::move(*host));
                    buffer.clear();
                    state = State::path_start;
                }
            } else {
                buffer += static_cast<char>(c);
            }
            break;

        case State::path_start:
            if (special_) {
                state = State::path;
                if (c != '/' && c != '\\')
                    --p_;
            } else if (c == '?') {
                url_.query_.emplace();
                state = State::query;
            } else if (c == '#') {
                url_.fragment_.emplace();
                state = State::fragment;
            } else if (c != eof) {
                state = State::path;
                if (c != '/')
                    --p_;
            }
            break;

        case State::path:
            if (ends_component(c)) {
                const bool slash = c == '/' || (special_ && c == '\\');
                // A dot segment at the end, not followed by a slash, leaves an empty last segment,
                // so "/a/.." gives "/" and "/a/." gives "/a/".
                if (is_double_dot(buffer)) {
                    shorten_path();
                    if (!slash)
                        path_.emplace_back();
                } else if (is_single_dot(buffer)) {
                    if (!slash)
                        path_.emplace_back();
                } else {
                    // Only the first segment of a file URL is normalized, "c|" becoming "c:".
                    if (url_.scheme_ == "file" && path_.empty() && is_windows_drive_letter(buffer))
                        buffer[1] = ':';
                    path_.push_back(std::move(buffer));
                }
                buffer.clear();
                if (c == '?') {
                    url_.query_.emplace();
                    state = State::query;
                } else if (c == '#') {
                    url_.fragment_.emplace();
                    state = State::fragment;
                }
            } else {
                append_encoded(buffer, c, EncodeSet::path);
            }
            break;

        case State::opaque_path:
            if (c == '?') {
                url_.query_.emplace();
                state = State::query;
            } else if (c == '#') {
                url_.fragment_.emplace();
                state = State::fragment;
            } else if (c == ' ') {
                // A space right before the query or fragment is encoded so that it survives
                // another parse (trailing spaces are stripped from input).
                const int next = at(p_ + 1);
                url_.path_ += next == '?' || next == '#' ? "%20" : " ";
            } else if (c != eof) {
                append_encoded(url_.path_, c, EncodeSet::c0_control);
            }
            break;

        case State::query:
            if (c == '#') {
                url_.fragment_.emplace();
                state = State::fragment;
            } else if (c != eof) {
                // Special URLs also encode the apostrophe in queries.
                append_encoded(*url_.query_, c,
                               special_ ? EncodeSet::special_query : EncodeSet::query);
            }
            break;

        case State::fragment:
            if (c != eof)
                append_encoded(*url_.fragment_, c, EncodeSet::fragment);
            break;
        }
        // The loop ends only after a pass that leaves p_ at or past the end; a state that steps
        // back at eof hands eof to the next state for one more pass.
        if (p_ >= n_)
            break;
    }

    if (!url_.opaque_path_) {
        // With no host, a path whose first segment is empty would start with "//" and read back as
        // a host; the flag makes serialize() write "/." before it, as for "foo:/.//x".
        url_.has_dot_prefix_ =
            url_.host_kind_ == HostKind::none && path_.size() > 1 && path_[0].empty();
        for (const std::string& segment : path_) {
            url_.path_ += '/';
            url_.path_ += segment;
        }
    }
    url_.serialize();
    return std::move(url_);
}

// ---- Url -----------------------------------------------------------------------------------

Result<Url> Url::parse(std::string_view input) {
    // Ill-formed UTF-8 is replaced before anything else, so trimming and the parser see only
    // well-formed text.
    std::string text = to_valid_utf8(input);
    // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
    auto c0_or_space = [](char ch) { return static_cast<unsigned char>(ch) <= 0x20; };
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && c0_or_space(text[first]))
        ++first;
    while (last > first && c0_or_space(text[last - 1]))
        --last;
    text = text.substr(first, last - first);
    std::erase_if(text, [](char ch) { return ch == '\t' || ch == '\n' || ch == '\r'; });
    return Parser(std::move(text)).run();
}

void Url::serialize() {
    href_ = scheme_;
    href_ += ':';
    if (host_kind_ != HostKind::none) {
        href_ += "//";
        if (!username_.empty() || !password_.empty()) {
            href_ += username_;
            if (!password_.empty()) {
                href_ += ':';
                href_ += password_;
            }
            href_ += '@';
        }
        href_ += host_;
        if (port_) {
            href_ += ':';
            href_ += std::to_string(*port_);
        }
    } else if (has_dot_prefix_) {
        href_ += "/.";
    }
    href_ += path_;
    if (query_) {
        href_ += '?';
        href_ += *query_;
    }
    if (fragment_) {
        href_ += '#';
        href_ += *fragment_;
    }
}

bool Url::is_special() const noexcept {
    return is_special_scheme(scheme_);
}

// An empty host gives an empty view, which differs from no host at all.
std::optional<std::string_view> Url::host() const noexcept {
    if (host_kind_ == HostKind::none)
        return std::nullopt;
    return host_;
}

std::optional<std::string_view> Url::query() const noexcept {
    if (!query_)
        return std::nullopt;
    return *query_;
}

std::optional<std::string_view> Url::fragment() const noexcept {
    if (!fragment_)
        return std::nullopt;
    return *fragment_;
}

std::optional<Url::Origin> Url::origin() const {
    if (scheme_ == "blob") {
        // "blob:https://example.com/uuid" belongs to the origin of the URL it wraps.
        auto inner = parse(path_);
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https"))
            return inner->origin();
        return std::nullopt;
    }
    if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" ||
        scheme_ == "ftp")
        return Origin{scheme_, host_, port_};
    return std::nullopt; // file URLs included: their origin is left opaque
}

std::string Url::Origin::str() const {
    std::string out = scheme + "://" + host;
    if (port)
        out += ":" + std::to_string(*port);
    return out;
}

} // namespace fw
