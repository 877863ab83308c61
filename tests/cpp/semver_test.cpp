/*
 * Checks the SemVer parser, printer and ordering against fixed lists of valid and invalid version
 * strings. Strict parse must round-trip every accepted text through to_string unchanged.
 * parse_lenient differs only in stripping leading lowercase v's. Two orderings are tested:
 * precedence, which ignores build metadata, and the comparison operators, which put a build after
 * the same plain version.
 */
#include "base/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using fw::SemVer;

TEST(SemVer, ParsesAndPrintsCanonicalText) {
    // Taken together, these pin the edges: 18446744073709551615 is the largest 64-bit unsigned
    // value, so it must fit as a major number. Hyphens are legal inside identifiers, so "1.0.0--"
    // has the pre-release "-". Build metadata may keep leading zeros and hex-looking runs.
    for (const char* text : {"0.1.0", "1.2.3", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1",
                             "1.0.0-0.3.7", "1.0.0-x.7.z.92", "1.0.0+20130313144700",
                             "1.0.0-beta+exp.sha.5114f85", "1.0.0+21AF26D3----117B344092BD",
                             "18446744073709551615.0.0", "1.0.0--", "1.0.0-a-b+001"}) {
        auto v = SemVer::parse(text);
        ASSERT_TRUE(v.ok()) << text << ": " << v.error();
        EXPECT_EQ(v->to_string(), text);
    }
    auto v = SemVer::parse("0.1.0");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->major, 0u);
    EXPECT_EQ(v->minor, 1u);
    EXPECT_EQ(v->patch, 0u);
    EXPECT_TRUE(v->pre.empty());
    EXPECT_TRUE(v->build.empty());
}

TEST(SemVer, RejectsMalformedText) {
    // "01.2.3" and "1.2.3-01" fail for leading zeros in numeric parts. "18446744073709551616.0.0"
    // is one past the 64-bit maximum and must fail rather than wrap. Surrounding spaces, empty
    // identifiers such as "a..b", underscores and non-ASCII bytes are all refused.
    for (const char* text : {"",
                             "1",
                             "1.2",
                             "1.2.3.4",
                             "01.2.3",
                             "1.02.3",
                             "1.2.03",
                             "v1.2.3",
                             "1.2.3-",
                             "1.2.3+",
                             "1.2.3-01",
                             "1.2.3-a..b",
                             "1.2.3+a..b",
                             "1.2.3-a_b",
                             " 1.2.3",
                             "1.2.3 ",
                             "-1.2.3",
                             "1.2.x",
                             "18446744073709551616.0.0",
                             "1.2.3-é"}) {
        EXPECT_FALSE(SemVer::parse(text).ok()) << '"' << text << '"';
    }
}

TEST(SemVer, LenientParseDropsLeadingVs) {
    for (const char* text : {"v0.2.0", "vvv0.2.0", "0.2.0"}) {
        auto v = SemVer::parse_lenient(text);
        ASSERT_TRUE(v.ok()) << text;
        EXPECT_EQ(v->to_string(), "0.2.0");
    }
    // Only lowercase v is dropped. A "v" with nothing after it leaves empty text, which strict
    // parse then refuses.
    EXPECT_FALSE(SemVer::parse_lenient("V0.2.0").ok());
    EXPECT_FALSE(SemVer::parse_lenient("v").ok());
}

TEST(SemVer, PrecedenceFollowsTheStandardChain) {
    const std::vector<std::string> ascending = {
        "0.9.99",     "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
        "1.0.0",      "1.0.1",        "1.1.0",         "2.0.0",
        "10.0.0"};
    // Only neighbours are compared, so the list must stay sorted ascending. Each pair checks
    // precedence and both operators, so none of the three can drift from the others.
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        auto a = SemVer::parse(ascending[i]);
        auto b = SemVer::parse(ascending[i + 1]);
        ASSERT_TRUE(a.ok() && b.ok());
        EXPECT_TRUE(fw::precedence(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_TRUE(*a < *b);
        EXPECT_TRUE(*b > *a);
    }
}

TEST(SemVer, BuildMetadataIgnoredByPrecedenceButOrdersLast) {
    auto plain = SemVer::parse("1.0.0");
    auto built = SemVer::parse("1.0.0+build.1");
    auto built2 = SemVer::parse("1.0.0+build.2");
    ASSERT_TRUE(plain.ok() && built.ok() && built2.ok());
    EXPECT_TRUE(fw::precedence(*plain, *built) == 0);
    // precedence calls the two equal, but operator< still orders the bare version first and
    // compares builds textually. Because of this, == separates them without breaking a strict
    // order.
    EXPECT_TRUE(*plain < *built);
    EXPECT_TRUE(*built < *built2);
    EXPECT_FALSE(*plain == *built);
    EXPECT_TRUE(*built == *SemVer::parse("1.0.0+build.1"));
}

} // namespace
