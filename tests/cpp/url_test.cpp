/*
 * Exercises fw::Url::parse against tables of inputs grouped by URL feature: case of schemes and
 * hosts, percent-encoding per component, ports, user info, international and IP hosts, opaque and
 * file URLs, blanks, dot segments and error texts. Most TEST bodies pass a brace list to one of
 * two helpers. expect_hrefs takes inputs that must parse to a given serialization, and
 * expect_errors takes inputs that must fail with an exact message, so each case is one row of
 * input and expected text. The remaining tests read single components through the accessors and
 * compare origins. The tests share no state, so their order does not matter.
 */
#include "base/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fw::Url;

// One row for expect_hrefs: the raw text handed to Url::parse and the exact href() it must
// produce. Both views point into the string literals of the case tables.
struct HrefCase {
    std::string_view input;
    std::string_view href;
};

// One row for expect_errors. The error text must equal what error() returns, character for
// character, so rewording a message in the parser breaks these rows.
struct ErrorCase {
    std::string_view input;
    std::string_view error;
};

// Each case must parse to its serialization, and the serialization must parse to itself.
void expect_hrefs(const std::vector<HrefCase>& cases) {
    // An ASSERT failure returns from this helper, not from the TEST. The rows after a failing one
    // in the same list go unchecked, while the rest of the TEST still runs.
    for (const auto& c : cases) {
        const auto url = Url::parse(c.input);
        // The streamed message is built only when the assertion fails, so error() is read only
        // after a failed parse.
        ASSERT_TRUE(url.ok()) << c.input << ": " << url.error();
        EXPECT_EQ(url->href(), c.href) << c.input;
        // Feeding href() back in catches output that would mean something else when parsed again,
        // such as a hostless path starting with // that would turn into a host.
        const auto again = Url::parse(url->href());
        ASSERT_TRUE(again.ok()) << url->href() << ": " << again.error();
        EXPECT_EQ(again->href(), url->href()) << c.input;
    }
}

void expect_errors(const std::vector<ErrorCase>& cases) {
    for (const auto& c : cases) {
        const auto url = Url::parse(c.input);
        // The message after ASSERT_FALSE is evaluated only when the parse unexpectedly succeeded,
        // which is the only case where href() can be read.
        ASSERT_FALSE(url.ok()) << c.input << " parsed as " << url->href();
        EXPECT_EQ(url.error(), c.error) << c.input;
    }
}

// Scheme names are lower-cased in every row. Hosts are lower-cased under special schemes, so the
// web+x host and the mailto path keep their capitals, and paths keep their case everywhere.
TEST(Url, SchemeAndHostAreLowerCased) {
    expect_hrefs({
        {"HTTPS://EXAMPLE.COM/Path", "https://example.com/Path"},
        {"hTtP://Example.Com", "http://example.com/"},
        {"FILE:///C:/X", "file:///C:/X"},
        {"WEB+X://Host/P", "web+x://Host/P"}, // an opaque host keeps its case
        {"MAILTO:Someone@Example.com", "mailto:Someone@Example.com"},
    });
}

// Path, query, fragment, user info and opaque path each encode a different set. For example, '`'
// is encoded in a special path and fragment, but '{}|' survive in a fragment, and an opaque path
// leaves quotes and angle brackets alone while still encoding controls and non-ASCII. An existing
// %41 is not decoded, and a malformed %zz is copied unchanged.
TEST(Url, EachComponentIsPercentEncodedWithItsOwnSet) {
    expect_hrefs({
        {"http://h/a b/\"<>`{}?", "http://h/a%20b/%22%3C%3E%60%7B%7D?"},
        {"http://h/ä/%41/%zz", "http://h/%C3%A4/%41/%zz"},
        {"http://h/?a b\"#<>'", "http://h/?a%20b%22#%3C%3E'"},
        {"http://h/?'", "http://h/?%27"}, // special schemes also encode the apostrophe
        {"foo://h/?'", "foo://h/?'"},     // ... others do not
        {"http://h/#a b\"<>`'", "http://h/#a%20b%22%3C%3E%60'"},
        {"http://h/#{}|", "http://h/#{}|"},
        {"http://h/\x01\x7f", "http://h/%01%7F"},
        {"foo:a b\x01\x7fä\"<>", "foo:a b%01%7F%C3%A4\"<>"},
        {"http://u s;e=r:p@ss|w[o]rd@h/", "http://u%20s%3Be%3Dr:p%40ss%7Cw%5Bo%5Drd@h/"},
        {"http://h/\\a\\b", "http://h//a/b"}, // a backslash is a slash in special URLs
        {"foo://h/\\a", "foo://h/\\a"},
    });
}

// The port is read as a number before it is compared with the scheme's default. So 0443 reads as
// 443 and vanishes under https, while 443 under http is not the default and stays.
TEST(Url, PortsDropTheDefaultAndRejectWhatIsNotAPort) {
    expect_hrefs({
        {"http://h:80/", "http://h/"},
        {"https://h:443/", "https://h/"},
        {"ws://h:80/", "ws://h/"},
        {"wss://h:443/", "wss://h/"},
        {"ftp://h:21/", "ftp://h/"},
        {"https://h:0443/", "https://h/"},
        {"http://h:443/", "http://h:443/"},
        {"https://h:80/", "https://h:80/"},
        {"http://h:0/", "http://h:0/"},
        {"http://h:65535/", "http://h:65535/"},
        {"http://h:/", "http://h/"},
        {"foo://h:80/", "foo://h:80/"}, // no default port outside the special schemes
    });
    // 65536 is one past the largest 16-bit value, 65535, and the twenty-digit port must report the
    // same error. A sign, a letter or a space makes the text not a port at all.
    expect_errors({
        {"http://h:65536/", "invalid port number"},
        {"http://h:99999999999999999999/", "invalid port number"},
        {"http://h:8a/", "invalid port number"},
        {"http://h:-1/", "invalid port number"},
        {"http://h: 80/", "invalid port number"},
    });
    // port() gives a value only for a non-default port. It returns nullopt both when the default
    // 443 was written out and when no port was written.
    EXPECT_EQ(Url::parse("https://h:8443/")->port(), 8443);
    EXPECT_EQ(Url::parse("https://h:443/")->port(), std::nullopt);
    EXPECT_EQ(Url::parse("http://h/")->port(), std::nullopt);
}

// The first ':' inside the user info separates username from password, and the last '@' before the
// host ends it, so a:b:c gives password b%3Ac and a@b@h gives username a%40b. An empty password
// drops its ':', and with both parts empty the '@' goes too.
TEST(Url, UserInfo) {
    expect_hrefs({
        {"http://user:pass@h/", "http://user:pass@h/"},
        {"http://user@h/", "http://user@h/"},
        {"http://user:@h/", "http://user@h/"},
        {"http://:pass@h/", "http://:pass@h/"},
        {"http://:@h/", "http://h/"},
        {"http://a:b:c@h/", "http://a:b%3Ac@h/"}, // the first ':' splits
        {"http://a@b@h/", "http://a%40b@h/"},     // the last '@' ends the user info
        {"http://ü:ö@h/", "http://%C3%BC:%C3%B6@h/"},
        {"foo://u:p@h/", "foo://u:p@h/"},
    });
    // The accessors return the stored percent-encoded text, not a decoded one, so %20 and %40
    // remain as written.
    const auto url = Url::parse("https://us%20er:p%40ss@h/");
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url->username(), "us%20er");
    EXPECT_EQ(url->password(), "p%40ss");
}

// Special-scheme hosts are percent-decoded, mapped and converted to their ASCII form, so the four
// spellings in the first rows all reach the same result. The upper- and lower-case Greek rows
// differ because each capital sigma maps to the ordinary lower-case sigma, while a written final
// sigma is kept.
TEST(Url, InternationalHostsTakeTheirAsciiForm) {
    expect_hrefs({
        {"https://BÜCHER.example/", "https://xn--bcher-kva.example/"},
        {"https://bücher.example/", "https://xn--bcher-kva.example/"},
        {"https://b%C3%BCcher.example/", "https://xn--bcher-kva.example/"},
        {"https://XN--BCHER-KVA.example/", "https://xn--bcher-kva.example/"},
        {"https://faß.de/", "https://xn--fa-hia.de/"}, // nontransitional: ß stays
        {"https://ΣΊΣΥΦΟΣ.gr/", "https://xn--kxa6akbbkh.gr/"},
        {"https://σίσυφος.gr/", "https://xn--kxa6ajbbmh.gr/"},   // final sigma stays
        {"https://日本語。ＪＰ/", "https://xn--wgv71a119e.jp/"}, // full-width dot and letters
        {"https://a．b｡c/", "https://a.b.c/"},
        {"https://☕.example/", "https://xn--53h.example/"}, // UTS #46 keeps symbols
        {"https://xn--53h.example/", "https://xn--53h.example/"},
        {"https://a\u00ADb.example/", "https://ab.example/"}, // soft hyphen is ignored
        {"https://ü..com./", "https://xn--tda..com./"},       // empty labels stay
        {"https://a_b.-x-.example/", "https://a_b.-x-.example/"},
        {"https://a--b.example/", "https://a--b.example/"},
        {"foo://BÜCHER.example/", "foo://B%C3%9CCHER.example/"}, // opaque hosts are not IDNA'd
    });
    // IDNA rule violations and bytes that are not UTF-8 give one message. A character that is
    // forbidden in a domain after decoding and mapping gives the other, as %23, %25 and %00 show
    // once decoded, as does the full-width form that maps to '<'.
    expect_errors({
        {"https://xn--a.example/", "invalid international domain name"},
        {"https://xn--/", "invalid international domain name"},
        {"https://a\u200Db.example/", "invalid international domain name"}, // joiner rule
        {"https://\u0301a.example/", "invalid international domain name"},  // leading mark
        {"https://\u00AD/", "invalid international domain name"},           // nothing left
        {"https://%FF.example/", "invalid international domain name"},      // not UTF-8
        {"https://١٢٣.example/", "invalid international domain name"},      // bidi rule
        {"https://☕א.example/", "invalid international domain name"},
        {"https://a\uFF1Cb/", "invalid domain character"}, // maps to '<'
        {"https://exa%23mple.org/", "invalid domain character"},
        {"https://exa%25mple.org/", "invalid domain character"},
        {"https://ex%00ample.org/", "invalid domain character"},
        {"https://ü%00.org/", "invalid domain character"},
    });
}

TEST(Url, Ipv4AddressesInEveryNumberForm) {
    expect_hrefs({
        {"http://127.0.0.1/", "http://127.0.0.1/"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://0x7F.0.0.0x1/", "http://127.0.0.1/"},
        {"http://0177.0.0.1/", "http://127.0.0.1/"},
        {"http://127.1/", "http://127.0.0.1/"},
        {"http://127.0.1/", "http://127.0.0.1/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://0x7f000001/", "http://127.0.0.1/"},
        {"http://0/", "http://0.0.0.0/"},
        {"http://0x/", "http://0.0.0.0/"},
        {"http://4294967295/", "http://255.255.255.255/"},
        {"http://1.16777215/", "http://1.255.255.255/"},
        {"http://127.0.0.1./", "http://127.0.0.1/"},
        {"http://127.0.0.1../", "http://127.0.0.1../"}, // ends in an empty label: a domain
        {"http://%31%32%37.0.0.1/", "http://127.0.0.1/"},
        {"http://１２７.０.０.１/", "http://127.0.0.1/"},
        {"http://1.2.3.4.5.x/", "http://1.2.3.4.5.x/"}, // ends in a name: a domain
        {"http://1.0xg/", "http://1.0xg/"},
        {"foo://0x7f.1/", "foo://0x7f.1/"}, // opaque hosts are never addresses
    });
    // Once the last label looks numeric, the whole host must be a valid address. 09 is octal with
    // a digit 9, example.09 fails on that same last label, 1..2 has an empty part, five parts
    // exceed four, and 16777216 needs more than the three bytes left after 1.
    expect_errors({
        {"http://4294967296/", "invalid IPv4 address"},
        {"http://1.2.3.256/", "invalid IPv4 address"},
        {"http://256.1.1.1/", "invalid IPv4 address"},
        {"http://1.16777216/", "invalid IPv4 address"},
        {"http://1.2.3.4.5/", "invalid IPv4 address"},
        {"http://09/", "invalid IPv4 address"},
        {"http://example.09/", "invalid IPv4 address"},
        {"http://1..2/", "invalid IPv4 address"},
        {"http://99999999999999999999999/", "invalid IPv4 address"},
    });
}

TEST(Url, Ipv6AddressesAreWrittenCompressed) {
    expect_hrefs({
        {"http://[::1]/", "http://[::1]/"},
        {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
        {"http://[::]/", "http://[::]/"},
        {"http://[1::]/", "http://[1::]/"},
        {"http://[FFFF:0:0:0:0:0:0:1]:8080/", "http://[ffff::1]:8080/"},
        {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},      // the longest run
        {"http://[1:0:0:2:0:0:3:4]/", "http://[1::2:0:0:3:4]/"},    // the first of equals
        {"http://[1:0:1:0:1:0:1:0]/", "http://[1:0:1:0:1:0:1:0]/"}, // one zero stays
        {"http://[0001:0002::000a]/", "http://[1:2::a]/"},
        {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
        {"http://[1:2:3:4:5:6:1.2.3.4]/", "http://[1:2:3:4:5:6:102:304]/"},
        {"foo://[::1]:80/", "foo://[::1]:80/"},
    });
    // All of these give one message: a missing ']', text after it that is not a port, nine or
    // three pieces, two '::', a lone leading or trailing ':', a five-digit piece, a non-hex digit,
    // a bad IPv4 tail, a zone suffix, or a name in brackets.
    expect_errors({
        {"http://[::1/", "invalid IPv6 address"},
        {"http://[::1]x/", "invalid IPv6 address"},
        {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
        {"http://[1:2:3]/", "invalid IPv6 address"},
        {"http://[1::2::3]/", "invalid IPv6 address"},
        {"http://[:1]/", "invalid IPv6 address"},
        {"http://[1:]/", "invalid IPv6 address"},
        {"http://[12345::]/", "invalid IPv6 address"},
        {"http://[::g]/", "invalid IPv6 address"},
        {"http://[::1.2.3]/", "invalid IPv6 address"},
        {"http://[::1.2.3.256]/", "invalid IPv6 address"},
        {"http://[::01.2.3.4]/", "invalid IPv6 address"},
        {"http://[1:2:3:4:5:6:7:1.2.3.4]/", "invalid IPv6 address"},
        {"http://[::1%25eth0]/", "invalid IPv6 address"},
        {"http://[www.example.com]/", "invalid IPv6 address"},
    });
}

// A non-special scheme whose rest does not start with '/' gets an opaque path, which is kept
// without dot-segment removal. One with '/' or '//' gets a hierarchical path, so foo:/a/../b is
// normalized, and foo:/a/..//x needs the same "/." guard.
TEST(Url, OpaquePathsAndOtherSchemes) {
    expect_hrefs({
        {"mailto:someone@example.com?subject=Hi there",
         "mailto:someone@example.com?subject=Hi%20there"},
        {"data:text/html,<b>hi</b>", "data:text/html,<b>hi</b>"},
        {"about:blank", "about:blank"},
        {"blob:https://example.com/0f0e", "blob:https://example.com/0f0e"},
        {"javascript:alert(1)", "javascript:alert(1)"},
        {"foo:", "foo:"},
        {"a1+b-c.d:x", "a1+b-c.d:x"},
        {"urn:isbn:978", "urn:isbn:978"},
        {"web+x://h/p", "web+x://h/p"},
        {"foo://", "foo://"},
        {"foo:///x", "foo:///x"},
        {"foo:/a/../b", "foo:/b"},
        {"foo:/.//x", "foo:/.//x"}, // a hostless path starting "//" keeps its "/." guard
        {"foo:/a/..//x", "foo:/.//x"},
        {"foo://h?q#f", "foo://h?q#f"},
    });
    // path() returns an opaque path without any leading slash. Such a URL has no host at all,
    // which host_kind() tells apart from an empty host.
    const auto mail = Url::parse("mailto:a@b");
    ASSERT_TRUE(mail.ok());
    EXPECT_TRUE(mail->has_opaque_path());
    EXPECT_EQ(mail->path(), "a@b");
    EXPECT_EQ(mail->host(), std::nullopt);
    EXPECT_EQ(mail->host_kind(), Url::HostKind::none);
}

// File URLs always serialize with '//' and a path, even from file: alone. A first path segment
// made of a letter plus ':' or '|' is a drive: its '|' becomes ':', it is never taken as a host,
// and '..' cannot climb above it. localhost in any spelling becomes the empty host.
TEST(Url, FileUrls) {
    expect_hrefs({
        {"file:", "file:///"},
        {"file:///etc/hosts", "file:///etc/hosts"},
        {"file:/x", "file:///x"},
        {"file:x", "file:///x"},
        {"file:c:/x", "file:///c:/x"},
        {"file:///C|/x", "file:///C:/x"},
        {"file://C:/x", "file:///C:/x"}, // a drive letter is never a host
        {"file://c|", "file:///c:"},
        {"file:///C:/../x", "file:///C:/x"}, // ".." stops at the drive
        {"file:///C:/x/../../..", "file:///C:/"},
        {"file:///x/C:/..", "file:///x/"},
        {"file://localhost/x", "file:///x"},
        {"file://LOCALHOST/x", "file:///x"},
        {"file://loc%61lhost/x", "file:///x"},
        {"file://Server/share", "file://server/share"},
        {"file://127.1/x", "file://127.0.0.1/x"},
        {"file:\\\\h\\x", "file://h/x"},
        {"file://host/C|/x", "file://host/C:/x"},
        {"file:///x/C|/y", "file:///x/C|/y"}, // only the first segment is a drive
        {"file:?q#f", "file:///?q#f"},
    });
    // A file host takes no port or user info, so the ':' or '@' stays in the host text and is
    // rejected there.
    expect_errors({
        {"file://h:80/x", "invalid domain character"},
        {"file://u@h/x", "invalid domain character"},
    });
    const auto url = Url::parse("file:///tmp/a");
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url->host(), "");
    EXPECT_EQ(url->host_kind(), Url::HostKind::empty);
}

TEST(Url, BlanksAndControlsAroundAndInside) {
    expect_hrefs({
        {"  https://h/  ", "https://h/"},
        {std::string_view("\0\x1f https://h/p \x01\0", 17), "https://h/p"},
        {"ht\ttp://h/", "http://h/"},
        {"http://h/a\nb\rc\td", "http://h/abcd"},
        {"http://h/a b ?c d #e f", "http://h/a%20b%20?c%20d%20#e%20f"},
        {"foo:x \t", "foo:x"},
        {"http://h/\xC2\xA0", "http://h/%C2%A0"}, // a no-break space is not stripped
    });
    // A no-break space is not trimmed, so ahead of the scheme it keeps the scheme from being
    // found. A text of blanks alone trims to nothing. Both then count as relative input with no
    // base.
    expect_errors({
        {"\xC2\xA0http://h/", "relative URL without a base"},
        {" \t ", "relative URL without a base"},
    });
}

// %2e in either case counts as a dot when spotting '.' and '..' segments, but %2f does not count
// as a slash, so ..%2f is an ordinary segment. '...' is ordinary too, and '..' at the root stays
// at the root.
TEST(Url, DotSegments) {
    expect_hrefs({
        {"http://h/a/./b/../c", "http://h/a/c"},
        {"http://h/a/%2e/b/%2E%2e/c", "http://h/a/c"},
        {"http://h/a/.%2E/b", "http://h/b"},
        {"http://h/a/%2e./b", "http://h/b"},
        {"http://h/../../x", "http://h/x"},
        {"http://h/a/..", "http://h/"},
        {"http://h/a/.", "http://h/a/"},
        {"http://h/a/...", "http://h/a/..."},
        {"http://h/a/..%2f/b", "http://h/a/..%2f/b"},
        {"http://h/a\\..\\b", "http://h/b"},
        {"foo://h/a\\..\\b", "foo://h/a\\..\\b"},
        {"http://h/a/..?q", "http://h/?q"},
    });
}

// Rules of the current URL Standard that node 20's URL predates; see tests/peers/url_node.mjs.
TEST(Url, RecentStandardRules) {
    // Inside an opaque path a space stays literal unless it comes directly before '?' or '#', as
    // the two sc: rows with and without a following delimiter show.
    expect_hrefs({
        {"http://h/a^b?c^d#e^f", "http://h/a%5Eb?c^d#e^f"}, // '^' is encoded in paths only
        {"sc:a ?q", "sc:a%20?q"},                           // so that it survives a reparse
        {"sc:a #f", "sc:a%20#f"},
        {"sc:a b", "sc:a b"},
        {"foo://h/..", "foo://h/"}, // ".." leaves one empty segment, as in special URLs
        {"foo:/..", "foo:/"},
        {"http://h/..", "http://h/"},
    });
}

// Invalid UTF-8 is replaced with U+FFFD before encoding, which appears as %EF%BF%BD. A cut
// sequence yields one replacement, an encoded surrogate yields three, and an overlong form yields
// two, one per byte.
TEST(Url, IllFormedUtf8BecomesReplacementCharacters) {
    expect_hrefs({
        {"http://h/\xFF", "http://h/%EF%BF%BD"},
        {"http://h/\xE2\x82", "http://h/%EF%BF%BD"},                       // one for a cut sequence
        {"http://h/\xED\xA0\x80", "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"}, // no surrogates
        {"http://h/?\xC0\xAF", "http://h/?%EF%BF%BD%EF%BF%BD"},            // no overlong forms
    });
    // In a special host the same byte fails IDNA instead of being replaced.
    expect_errors({{"http://\xFF/", "invalid international domain name"}});
}

// Without a base, input that does not begin with a letter followed by scheme characters and ':'
// fails as relative, including a leading digit or an inner space. Special schemes reject an empty
// host outright, while a non-special one rejects it only when user info or a port is present.
TEST(Url, FailuresCarryReadableTexts) {
    expect_errors({
        {"", "relative URL without a base"},
        {"example.com/path", "relative URL without a base"},
        {"/path", "relative URL without a base"},
        {"//h/p", "relative URL without a base"},
        {"1http://h/", "relative URL without a base"},
        {"ht tp://h/", "relative URL without a base"},
        {"http://", "empty host"},
        {"http:///?q", "empty host"},
        {"http://#f", "empty host"},
        {"http://?q", "empty host"},
        {"http://:80/", "empty host"},
        {"http://u:p@/", "empty host"},
        {"foo://:80/", "empty host"},
        {"foo://u@/", "empty host"},
        {"https://ex ample.org/", "invalid domain character"},
        {"http://a<b/", "invalid domain character"},
        {"http://a^b/", "invalid domain character"},
        {"foo://a b/", "invalid host character"},
        {"foo://a<b/", "invalid host character"},
    });
}

TEST(Url, AccessorsSplitTheUrl) {
    // One input covers every component. The host is lower-cased but the user info keeps its case,
    // the path loses %7Eb through the following '..', and the query and fragment come back without
    // '?' and '#'.
    const auto url = Url::parse("HTTPS://User:Pw@Site.Example:8443/a/%7Eb/../c?x=1&y#top");
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_TRUE(url->is_special());
    EXPECT_EQ(url->username(), "User");
    EXPECT_EQ(url->password(), "Pw");
    EXPECT_EQ(url->host(), "site.example");
    EXPECT_EQ(url->host_kind(), Url::HostKind::domain);
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->path(), "/a/c");
    EXPECT_FALSE(url->has_opaque_path());
    EXPECT_EQ(url->query(), "x=1&y");
    EXPECT_EQ(url->fragment(), "top");
    // The explicit :8443 stays in str() because it is not the https default.
    EXPECT_EQ(url->str(), "https://User:Pw@site.example:8443/a/c?x=1&y#top");

    // An empty query or fragment is not a missing one.
    const auto empty = Url::parse("http://h?#");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->query(), "");
    EXPECT_EQ(empty->fragment(), "");
    // With nothing after the host, a special URL gets the path '/', while its query and fragment
    // are absent rather than empty.
    const auto none = Url::parse("http://h");
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none->path(), "/");
    EXPECT_EQ(none->query(), std::nullopt);
    EXPECT_EQ(none->fragment(), std::nullopt);

    const auto v6 = Url::parse("http://[::1]:8080/");
    ASSERT_TRUE(v6.ok());
    // An IPv6 host() keeps its brackets.
    EXPECT_EQ(v6->host(), "[::1]");
    EXPECT_EQ(v6->host_kind(), Url::HostKind::ipv6);
    EXPECT_EQ(Url::parse("http://0x7f.1/")->host_kind(), Url::HostKind::ipv4);
    EXPECT_EQ(Url::parse("foo://H/")->host_kind(), Url::HostKind::opaque);
    EXPECT_EQ(Url::parse("foo:///x")->host_kind(), Url::HostKind::empty);
    EXPECT_FALSE(Url::parse("foo://h/")->is_special());
}

TEST(Url, AnOriginAndAPageComposeIntoOneUrl) {
    // The way built-in page addresses are made: an origin, a path and a query glued as text.
    const std::string origin = "https://Site.Example";
    // The origin has no trailing slash and the page path begins with one, so plain concatenation
    // leaves a single '/' between host and path. Parsing still lower-cases the mixed-case host.
    const auto url = Url::parse(origin + "/ja/page/" + "?app=desktop");
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->href(), "https://site.example/ja/page/?app=desktop");
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->host(), "site.example");
    EXPECT_EQ(url->port(), std::nullopt);
    EXPECT_EQ(url->path(), "/ja/page/");
    EXPECT_EQ(url->query(), "app=desktop");
    EXPECT_EQ(url->fragment(), std::nullopt);
    // origin() is optional, and its str() holds scheme and host without any path.
    ASSERT_TRUE(url->origin().has_value());
    EXPECT_EQ(url->origin()->str(), "https://site.example");

    const auto with_port = Url::parse("https://site.example:8443/en/page/?app=desktop");
    ASSERT_TRUE(with_port.ok());
    EXPECT_EQ(with_port->path(), "/en/page/");
    EXPECT_EQ(with_port->port(), 8443);
}

TEST(Url, TupleOriginsAndOpaqueOnes) {
    struct Case {
        std::string_view input;
        std::optional<std::string_view> origin; // nothing: opaque
    };
    // Only the special network schemes, and blob: with an https inner URL, give a tuple origin in
    // these rows. The ws row keeps the [::1] brackets and drops its default 80. file, data, about,
    // mailto, a non-special scheme, and blob: with an ftp or unparsable inner URL all give
    // nullopt.
    const Case cases[] = {
        {"https://Example.com:443/a?b#c", "https://example.com"},
        {"http://example.com:8080/", "http://example.com:8080"},
        {"ws://[::1]:80/", "ws://[::1]"},
        {"wss://h:444/", "wss://h:444"},
        {"ftp://h/", "ftp://h"},
        {"blob:https://example.com:8443/0f0e", "https://example.com:8443"},
        {"blob:ftp://h/x", std::nullopt},
        {"blob:not a url", std::nullopt},
        {"file:///x", std::nullopt},
        {"data:text/plain,x", std::nullopt},
        {"about:blank", std::nullopt},
        {"mailto:a@b", std::nullopt},
        {"foo://h/", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto url = Url::parse(c.input);
        ASSERT_TRUE(url.ok()) << c.input << ": " << url.error();
        const auto origin = url->origin();
        // Checking has_value first keeps the dereference of c.origin below from running on an
        // empty optional.
        ASSERT_EQ(origin.has_value(), c.origin.has_value()) << c.input;
        if (origin) {
            EXPECT_EQ(origin->str(), *c.origin) << c.input;
        }
    }
    // Same origin however the default port is spelled; another port or scheme is another origin.
    const auto a = Url::parse("https://h/x")->origin();
    // Origins compare equal on their parts alone, so an upper-case host, an explicit :443, and a
    // different path and query still give the same origin.
    EXPECT_EQ(a, Url::parse("https://H:443/y?z")->origin());
    EXPECT_NE(a, Url::parse("https://h:8443/x")->origin());
    EXPECT_NE(a, Url::parse("http://h/x")->origin());
    // A default port is held as nullopt in the origin's port field, matching port() on the URL.
    EXPECT_EQ(a->port, std::nullopt);
}

} // namespace
