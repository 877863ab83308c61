#include "lib/settings.hpp"
#include "lib/settings_model.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace ct {
// Failure messages show a record as its compact JSON.
static void PrintTo(const Settings& s, std::ostream* os) {
    *os << s.to_compact_json();
}
} // namespace ct

namespace {

namespace fs = std::filesystem;
using ct::Settings;
using nlohmann::json;

const std::string default_pretty = "{\n"
                                   "  \"locale\": null,\n"
                                   "  \"alwaysOnTop\": true,\n"
                                   "  \"opacity\": 1.0,\n"
                                   "  \"clickThrough\": false,\n"
                                   "  \"notify\": true,\n"
                                   "  \"alertPrefs\": null\n"
                                   "}";

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_bytes(const fs::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

// `levels` nested objects: {"a":{"a":...{}...}}
std::string nested_objects(int levels) {
    std::string s;
    for (int i = 1; i < levels; ++i)
        s += "{\"a\":";
    s += "{}";
    s.append(static_cast<std::size_t>(levels - 1), '}');
    return s;
}

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("ct-settings-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Reachable by the unprivileged child of the read-only test.
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        path_ = dir_ / "settings.json";
    }

    void TearDown() override {
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(dir_, ec))
            if (entry.is_directory())
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }

    Settings load_text(const std::string& text) {
        write_bytes(path_, text);
        return ct::load_settings(path_);
    }

    fs::path dir_;
    fs::path path_;
};

// ---- Reading ---------------------------------------------------------------------------------

TEST_F(SettingsFile, LoadsEachKindOfFile) {
    const json prefs = {{"n", 1}};
    struct Case {
        std::string text;
        Settings expected;
    };
    const Case cases[] = {
        {"{}", {}},
        {"[]", {}},
        {"", {}},
        {"  {}\n\t\r ", {}},
        {R"(["ja"])", {.locale = "ja"}},
        {R"([null,false,0.5,false,false,{"n":1}])",
         {.alwaysOnTop = false, .opacity = 0.5, .notify = false, .alertPrefs = prefs}},
        {R"({"alertPrefs":{"n":1},"notify":false,"locale":"ko"})",
         {.locale = "ko", .notify = false, .alertPrefs = prefs}},
        // locale: only the four codes, exact
        {R"({"locale":"fr"})", {}},
        {R"({"locale":"zh-tw"})", {}},
        {R"({"locale":"ZH-TW"})", {}},
        {R"({"locale":"en "})", {}},
        {R"({"locale":"zh-TW"})", {.locale = "zh-TW"}},
        {R"({"locale":null,"notify":false})", {.notify = false}},
        // opacity: any number, clamped
        {R"({"opacity":0})", {.opacity = 0.4}},
        {R"({"opacity":-3})", {.opacity = 0.4}},
        {R"({"opacity":2})", {.opacity = 1.0}},
        {R"({"opacity":1})", {.opacity = 1.0}},
        {R"({"opacity":0.4})", {.opacity = 0.4}},
        {R"({"opacity":0.39999})", {.opacity = 0.4}},
        {R"({"opacity":0.85})", {.opacity = 0.85}},
        {R"({"opacity":1e308})", {.opacity = 1.0}},
        {R"({"opacity":18446744073709551616})", {.opacity = 1.0}},
        // alertPrefs: objects only
        {R"({"alertPrefs":[]})", {}},
        {R"({"alertPrefs":"x"})", {}},
        {R"({"alertPrefs":7})", {}},
        {R"({"alertPrefs":{}})", {.alertPrefs = json::object()}},
        // clickThrough is never restored
        {R"({"clickThrough":true,"alwaysOnTop":false})", {.alwaysOnTop = false}},
        // other keys are skipped whatever they hold; names are case-sensitive
        {R"({"notify":false,"extra":{"deep":[1,{"x":null}]},"Locale":"ja"})", {.notify = false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(load_text(c.text), c.expected) << c.text;
}

TEST_F(SettingsFile, AnyFaultGivesTheWholeDefaultRecord) {
    const std::string cases[] = {
        // repeated keys in the record, even of keys that name no field
        R"({"notify":false,"locale":"ja","locale":"ko"})",
        R"({"notify":false,"x":1,"x":2})",
        // text after the value
        R"({"notify":false} {})",
        R"({"notify":false}x)",
        R"({"notify":false},)",
        // a NUL byte after the value, with or without more text, or anywhere else
        std::string("{\"notify\":false}\0", 17),
        std::string("{\"notify\":false}\0{\"x\":1}", 24),
        std::string("{\"notify\":false}\n\0", 18),
        std::string("{\"notify\":false,\0\"x\":1}", 24),
        // a byte-order mark
        "\xEF\xBB\xBF{\"notify\":false}",
        // invalid UTF-8: stray byte, overlong form, encoded surrogate, cut sequence
        "{\"notify\":false,\"x\":\"\xFF\"}",
        "{\"notify\":false,\"x\":\"\xC0\xAF\"}",
        "{\"notify\":false,\"x\":\"\xED\xA0\x80\"}",
        "{\"notify\":false,\"x\":\"\xE4\xB8\"}",
        "{\"notify\":false}\xFF",
        // a lone surrogate escape
        R"({"notify":false,"x":"\ud800"})",
        // wrong kinds of value
        "null",
        "\"ja\"",
        "1",
        "true",
        R"({"notify":false,"alwaysOnTop":"yes"})",
        R"({"notify":false,"alwaysOnTop":1})",
        R"({"notify":false,"opacity":null})",
        R"({"notify":false,"opacity":"0.5"})",
        R"({"notify":false,"locale":5})",
        R"({"notify":false,"locale":["ja"]})",
        R"([null,true,1.0,false,false,null,null])",
        R"(["ja","yes"])",
        // a number beyond the range of a double
        R"({"notify":false,"opacity":1e400})",
        R"({"notify":false,"alertPrefs":{"x":-1e999}})",
        // not JSON
        R"({"notify":false)",
        R"({"notify":false,})",
        R"({'notify':false})",
        R"({"notify":false /* c */})",
        "{\"notify\":false,\"x\":\"a\tb\"}",
    };
    for (const std::string& text : cases) {
        EXPECT_EQ(load_text(text), Settings{}) << testing::PrintToString(text);
        EXPECT_FALSE(Settings::from_text(text).ok()) << testing::PrintToString(text);
    }
    fs::remove(path_);
    EXPECT_EQ(ct::load_settings(path_), Settings{});
    EXPECT_EQ(ct::load_settings(dir_), Settings{}); // a folder
}

// Loads `path` in a child process, which must finish within `deadline` and 256 MiB more memory
// than it starts with: a reader that waits on a FIFO or reads without end is stopped and counts
// as failed. The child's answer: 0 when it read the default record, 1 when another one, anything
// else when it ended otherwise.
int load_in_time(const fs::path& path, std::chrono::seconds deadline) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::ifstream statm("/proc/self/statm");
        std::uint64_t pages = 0;
        statm >> pages;
        const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (256u << 20);
        const rlimit memory{limit, limit};
        ::setrlimit(RLIMIT_AS, &memory);
        // Nothing may leave the child but its status: the test goes on in the parent alone.
        try {
            ::_exit(ct::load_settings(path) == Settings{} ? 0 : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    const auto until = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

// Whatever stands at the path costs the start no wait and no more than 1 MiB: anything but a
// regular file of at most that size gives the default record at once, like any faulty file.
TEST_F(SettingsFile, AnythingButARegularFileOfAtMost1MiBGivesTheDefaultsAtOnce) {
    // Valid settings that set notify to false, padded with blanks to `size` bytes.
    const auto padded = [](std::size_t size) {
        const std::string head = R"({"notify":false)";
        return head + std::string(size - head.size() - 1, ' ') + "}";
    };
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0); // no writer, ever
    fs::create_symlink(dir_ / "fifo", dir_ / "link-to-fifo");
    fs::create_symlink("/dev/zero", dir_ / "link-to-zero");
    write_bytes(dir_ / "2MiB.json", padded(2 * 1024 * 1024));
    write_bytes(dir_ / "1MiB+1.json", padded(ct::max_settings_file_bytes + 1));
    // A sparse file of 1 GiB: its size alone refuses it, nothing of it is read.
    {
        std::ofstream sparse(dir_ / "1GiB.json", std::ios::binary);
        sparse.seekp((1 << 30) - 1);
        sparse.put('}');
    }
    for (const char* name :
         {"fifo", "link-to-fifo", "link-to-zero", "2MiB.json", "1MiB+1.json", "1GiB.json"})
        EXPECT_EQ(load_in_time(dir_ / name, std::chrono::seconds(10)), 0) << name;

    // Up to the bound the file is read; a link to a file is followed (a settings file kept with
    // the user's other dotfiles).
    write_bytes(dir_ / "1MiB.json", padded(ct::max_settings_file_bytes));
    EXPECT_FALSE(ct::load_settings(dir_ / "1MiB.json").notify);
    fs::create_symlink(dir_ / "1MiB.json", dir_ / "link-to-file");
    EXPECT_FALSE(ct::load_settings(dir_ / "link-to-file").notify);
}

TEST_F(SettingsFile, NestingStopsAt127Levels) {
    // The record is the first level; alertPrefs holds the remaining ones.
    const std::string deepest_kept = nested_objects(126);
    const Settings kept = load_text(R"({"locale":"ja","alertPrefs":)" + deepest_kept + "}");
    EXPECT_EQ(kept.locale, "ja");
    EXPECT_EQ(kept.alertPrefs, json::parse(deepest_kept));

    EXPECT_EQ(load_text(R"({"locale":"ja","alertPrefs":)" + nested_objects(127) + "}"), Settings{});

    const auto arrays = [](int levels) {
        return std::string(static_cast<std::size_t>(levels), '[') +
               std::string(static_cast<std::size_t>(levels), ']');
    };
    EXPECT_TRUE(Settings::from_text("[null,true,1,false,true," + arrays(126) + "]").ok());
    EXPECT_FALSE(Settings::from_text("[null,true,1,false,true," + arrays(127) + "]").ok());
}

TEST_F(SettingsFile, AlertPrefsUpTo8192CompactBytesAreKept) {
    // The file is spaced out and uses escapes; the limit counts the compact text, in which
    // "é" takes two bytes, a line feed "\n" two and U+0001 six:
    // {"b":[1,2],"k":"é\n\u0001xxx…"} = 28 bytes + the x's.
    const auto file = [](std::size_t xs) {
        return "{ \"locale\" : \"ko\" ,\n \"notify\" : false ,\n \"alertPrefs\" : "
               "{ \"k\" : \"\\u00e9\\n\\u0001" +
               std::string(xs, 'x') + "\" ,\n   \"b\" : [ 1 , 2 ] } }";
    };
    const Settings at_limit = load_text(file(8192 - 28));
    ASSERT_TRUE(at_limit.alertPrefs.is_object());
    EXPECT_EQ(at_limit.alertPrefs.dump().size(), 8192u);
    EXPECT_EQ(at_limit.locale, "ko");

    const Settings over = load_text(file(8193 - 28));
    EXPECT_EQ(over, (Settings{.locale = "ko", .notify = false}));
}

TEST(Settings, SanitizedCleansEveryField) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double in, out;
    } opacities[] = {{nan, 1.0}, {inf, 1.0},       {-inf, 1.0},  {-0.0, 0.4},
                     {0.0, 0.4}, {0.4, 0.4},       {0.41, 0.41}, {0.999, 0.999},
                     {1.0, 1.0}, {1.0000001, 1.0}, {-5, 0.4}};
    for (const auto& o : opacities)
        EXPECT_EQ(Settings{.opacity = o.in}.sanitized().opacity, o.out) << o.in;

    for (const char* locale : {"zh-TW", "ja", "ko", "en"})
        EXPECT_EQ(Settings{.locale = locale}.sanitized().locale, locale);
    for (const char* locale : {"", "zh", "zh-Hant", "JA", "en-US", "Ko"})
        EXPECT_EQ(Settings{.locale = locale}.sanitized().locale, std::nullopt) << locale;

    for (const json& prefs : {json(nullptr), json::array(), json("x"), json(1), json(true)})
        EXPECT_TRUE(Settings{.alertPrefs = prefs}.sanitized().alertPrefs.is_null()) << prefs;

    const Settings flags{.alwaysOnTop = false, .clickThrough = true, .notify = false};
    EXPECT_EQ(flags.sanitized(), flags);
}

TEST(Settings, FromCommandReadsTheSettingsMember) {
    const std::string prefix = "invalid args `settings` for command `set_settings`: ";
    const std::string missing = prefix + "command set_settings missing required key settings";
    EXPECT_EQ(Settings::from_command(json::object()).error(), missing);
    EXPECT_EQ(Settings::from_command(json{{"Settings", json::object()}}).error(), missing);
    EXPECT_EQ(Settings::from_command(json(nullptr)).error(), missing);
    EXPECT_EQ(Settings::from_command(json::array({json::object()})).error(), missing);

    for (const json& bad : {json(nullptr), json("ja"), json(1.0), json(false)}) {
        const auto r = Settings::from_command({{"settings", bad}});
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().rfind(prefix, 0), 0u) << r.error();
        EXPECT_NE(r.error().find("struct Settings"), std::string::npos) << r.error();
    }
    EXPECT_EQ(Settings::from_command({{"settings", nullptr}}).error(),
              prefix + "invalid type: null, expected struct Settings");

    for (const char* bad : {R"([null,true,1.0,false,true,null,null])", R"({"notify":"no"})",
                            R"({"opacity":null})", R"({"locale":{}})"}) {
        const auto r = Settings::from_command({{"settings", json::parse(bad)}});
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().rfind(prefix, 0), 0u) << r.error();
        EXPECT_GT(r.error().size(), prefix.size()) << bad;
    }

    // The arguments arrive as a parsed value: of two equal keys the later one is left.
    const auto repeated =
        Settings::from_command(json::parse(R"({"settings":{"locale":"ja","locale":"ko"}})"));
    ASSERT_TRUE(repeated.ok()) << repeated.error();
    EXPECT_EQ(repeated->locale, "ko");

    // Not sanitized here: set_settings does that.
    const auto raw = Settings::from_command(
        {{"other", 1}, {"settings", {{"locale", "fr"}, {"opacity", 2}, {"alertPrefs", "x"}}}});
    ASSERT_TRUE(raw.ok()) << raw.error();
    EXPECT_EQ(*raw, (Settings{.locale = "fr", .opacity = 2.0, .alertPrefs = "x"}));
    const auto array = Settings::from_command({{"settings", {"en", false}}});
    ASSERT_TRUE(array.ok()) << array.error();
    EXPECT_EQ(*array, (Settings{.locale = "en", .alwaysOnTop = false}));
}

// ---- Writing ---------------------------------------------------------------------------------

TEST(Settings, DefaultRecordForms) {
    EXPECT_EQ(Settings{}.to_pretty_json(), default_pretty);
    EXPECT_EQ(Settings{}.to_compact_json(),
              R"({"locale":null,"alwaysOnTop":true,"opacity":1.0,)"
              R"("clickThrough":false,"notify":true,"alertPrefs":null})");
}

TEST(Settings, DoublesTakeTheShortestFormWithAPoint) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},
        {0.4, "0.4"},
        {0.85, "0.85"},
        {0.1 + 0.2, "0.30000000000000004"},
        {2.0 / 3.0, "0.6666666666666666"},
        {-0.0, "-0.0"},
        {-2.5, "-2.5"},
        {100.0, "100.0"},
        {123456.789, "123456.789"},
        {1e15, "1000000000000000.0"},
        {1234567890123456.8, "1234567890123456.8"},
        {1e16, "1e+16"},
        {-1.5e16, "-1.5e+16"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {0.00001, "1e-05"},
        {2.5e-7, "2.5e-07"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const auto& c : cases) {
        const std::string compact = Settings{.opacity = c.value}.to_compact_json();
        const std::string expected = std::string(",\"opacity\":") + c.text + ",";
        EXPECT_NE(compact.find(expected), std::string::npos) << compact;
        // The text reads back as the same double.
        const auto back = Settings::from_text(compact);
        ASSERT_TRUE(back.ok()) << compact;
        EXPECT_EQ(std::signbit(back->opacity), std::signbit(c.value)) << c.text;
        EXPECT_EQ(back->opacity, c.value) << c.text;
    }
}

TEST(Settings, AlertPrefsKeepTheirOwnTypesAndSortedKeys) {
    // Members arrive unsorted and one repeats; the text escapes what JSON needs escaped.
    const auto read = Settings::from_text(
        R"({"alertPrefs":{"z":{"b":[],"a":{}},"é":1,"Z":2,"a":"old",)"
        R"("a":"\"\\\/\b\f\n\r\t\u0001\u001f\u00e9\ud83d\ude00",)"
        R"("i":[0,-1,9223372036854775807,-9223372036854775808,18446744073709551615,)"
        R"(18446744073709551616,-9223372036854775809,1.0,1e2,-0,0.5]}})");
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->to_compact_json(),
              R"({"locale":null,"alwaysOnTop":true,"opacity":1.0,"clickThrough":false,)"
              R"("notify":true,"alertPrefs":{"Z":2,"a":"\"\\/\b\f\n\r\t\u0001\u001fé😀",)"
              R"("i":[0,-1,9223372036854775807,-9223372036854775808,18446744073709551615,)"
              R"(1.8446744073709552e+19,-9.223372036854776e+18,1.0,100.0,0,0.5],)"
              R"("z":{"a":{},"b":[]},"é":1}})");
    EXPECT_EQ(read->to_pretty_json(), R"({
  "locale": null,
  "alwaysOnTop": true,
  "opacity": 1.0,
  "clickThrough": false,
  "notify": true,
  "alertPrefs": {
    "Z": 2,
    "a": "\"\\/\b\f\n\r\t\u0001\u001fé😀",
    "i": [
      0,
      -1,
      9223372036854775807,
      -9223372036854775808,
      18446744073709551615,
      1.8446744073709552e+19,
      -9.223372036854776e+18,
      1.0,
      100.0,
      0,
      0.5
    ],
    "z": {
      "a": {},
      "b": []
    },
    "é": 1
  }
})");

    // Both forms read back to the same record, with integers still integers.
    for (const std::string& text : {read->to_compact_json(), read->to_pretty_json()}) {
        const auto back = Settings::from_text(text);
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(*back, *read);
        EXPECT_TRUE(back->alertPrefs["i"][4].is_number_unsigned());
        EXPECT_TRUE(back->alertPrefs["i"][7].is_number_float());
    }
    // DEL is no control character in JSON: written as it is.
    EXPECT_NE(Settings{.locale = "a\x7f"}.to_compact_json().find("\"a\x7f\""), std::string::npos);
}

TEST(Settings, EveryFieldIsWrittenAndReadBack) {
    const Settings s{.locale = "zh-TW",
                     .alwaysOnTop = false,
                     .opacity = 0.55,
                     .clickThrough = true,
                     .notify = false,
                     .alertPrefs = {{"l", json::array({30, 5})}}};
    EXPECT_EQ(s.to_compact_json(),
              R"({"locale":"zh-TW","alwaysOnTop":false,"opacity":0.55,)"
              R"("clickThrough":true,"notify":false,"alertPrefs":{"l":[30,5]}})");
    for (const std::string& text : {s.to_compact_json(), s.to_pretty_json()}) {
        const auto back = Settings::from_text(text);
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(*back, s);
    }
}

// ---- Saving ----------------------------------------------------------------------------------

TEST_F(SettingsFile, DefaultFileHasOneLinePerMemberAndNoFinalLineFeed) {
    ASSERT_TRUE(ct::save_settings(path_, Settings{}).ok());
    const std::string text = read_bytes(path_);
    EXPECT_EQ(text, default_pretty);
    // Brace, six members, brace: seven line breaks and none after the closing brace.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
    EXPECT_EQ(text.back(), '}');
    EXPECT_FALSE(fs::exists(dir_ / "settings.json.tmp"));
    EXPECT_EQ(ct::load_settings(path_), Settings{});
}

TEST_F(SettingsFile, UnknownKeysAreGoneAfterTheNextSave) {
    const Settings read = load_text(R"({"old":[1,2],"locale":"en","clickThrough":true})");
    ASSERT_TRUE(ct::save_settings(path_, read).ok());
    EXPECT_EQ(read_bytes(path_), (Settings{.locale = "en"}).to_pretty_json());
}

TEST_F(SettingsFile, SaveCreatesFoldersAndReplacesALeftoverTemporaryFile) {
    const fs::path deep = dir_ / "a" / "b" / "settings.json";
    const Settings s{.locale = "ja", .opacity = 0.7};
    ASSERT_TRUE(ct::save_settings(deep, s).ok());
    EXPECT_EQ(ct::load_settings(deep), s);

    write_bytes(dir_ / "settings.json.tmp", std::string(20000, '#'));
    ASSERT_TRUE(ct::save_settings(path_, s).ok());
    EXPECT_EQ(read_bytes(path_), s.to_pretty_json());
    EXPECT_FALSE(fs::exists(dir_ / "settings.json.tmp"));
}

// The settings are the user's alone: the file is 0600 whatever the umask, and a folder the save
// makes is 0700; a folder that exists keeps the mode it has.
TEST_F(SettingsFile, TheFileIsTheUsersAloneAndAFolderItMakesToo) {
    const mode_t old_umask = ::umask(0);
    const fs::path config = dir_ / "config";
    const fs::path file = config / "com.example" / "settings.json";
    const bool saved = ct::save_settings(file, Settings{}).ok();
    ::umask(old_umask);
    ASSERT_TRUE(saved);
    const auto mode = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode(file), 0600u);
    EXPECT_EQ(mode(config / "com.example"), 0700u);
    EXPECT_EQ(mode(config), 0700u);

    // A file of another mode is replaced by one of 0600; an existing folder is left as it is.
    fs::permissions(file, fs::perms(0644));
    fs::permissions(config / "com.example", fs::perms(0755));
    ASSERT_TRUE(ct::save_settings(file, Settings{.locale = "ja"}).ok());
    EXPECT_EQ(mode(file), 0600u);
    EXPECT_EQ(mode(config / "com.example"), 0755u);
}

TEST_F(SettingsFile, WhateverStandsAtTheTemporaryNameIsReplacedNeverFollowed) {
    const fs::path temp = dir_ / "settings.json.tmp";
    write_bytes(dir_ / "victim", "must not change");
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"a link to another file", [&] { fs::create_symlink(dir_ / "victim", temp); }},
        {"a link to nowhere", [&] { fs::create_symlink(dir_ / "nowhere", temp); }},
        {"a link to a folder", [&] { fs::create_directory_symlink(dir_, temp); }},
        {"an empty folder", [&] { fs::create_directories(temp); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        const Settings s{.locale = "ko", .opacity = 0.5 + 0.1 * n++};
        ASSERT_TRUE(ct::save_settings(path_, s).ok());
        EXPECT_EQ(ct::load_settings(path_), s);
        EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
        EXPECT_EQ(read_bytes(dir_ / "victim"), "must not change");
        EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
    }

    // A folder with content in it is not this program's to delete: the save fails, and nothing
    // inside changes.
    fs::create_directories(temp);
    fs::create_symlink(dir_ / "victim", temp / "link");
    EXPECT_FALSE(ct::save_settings(path_, Settings{}).ok());
    EXPECT_TRUE(fs::is_symlink(temp / "link"));
    EXPECT_EQ(read_bytes(dir_ / "victim"), "must not change");
}

TEST_F(SettingsFile, SaveFailuresChangeNothing) {
    // The folder cannot be created: a file stands in its place.
    write_bytes(dir_ / "blocker", "x");
    EXPECT_FALSE(ct::save_settings(dir_ / "blocker" / "settings.json", Settings{}).ok());
    EXPECT_EQ(read_bytes(dir_ / "blocker"), "x");

    // The settings path is a folder: the rename fails and the temporary file stays behind.
    fs::create_directories(dir_ / "taken" / "settings.json");
    const auto st = ct::save_settings(dir_ / "taken" / "settings.json", Settings{});
    EXPECT_FALSE(st.ok());
    EXPECT_TRUE(fs::is_directory(dir_ / "taken" / "settings.json"));
}

// Runs `body` in a child process that cannot override file permissions and returns its exit
// status: as root the child becomes the unprivileged user "nobody".
template <class F> int run_without_override(F body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(99);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SettingsFile, SaveIntoAReadOnlyFolderFailsWithoutChangingTheFile) {
    const fs::path folder = dir_ / "ro";
    const fs::path file = folder / "settings.json";
    ASSERT_TRUE(ct::save_settings(file, Settings{.locale = "ja"}).ok());
    const std::string before = read_bytes(file);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);

    const int status = run_without_override([&] {
        if (ct::save_settings(file, Settings{.locale = "ko"}).ok())
            return 1;
        ct::SettingsModel(Settings{.locale = "en"}, file).persist(); // drops the error
        return 0;
    });
    ASSERT_NE(status, 99) << "cannot drop privileges";
    EXPECT_EQ(status, 0) << "the save succeeded";
    EXPECT_EQ(read_bytes(file), before);
    EXPECT_FALSE(fs::exists(folder / "settings.json.tmp"));
    EXPECT_EQ(ct::load_settings(file).locale, "ja");
}

// ---- Interrupted saves -----------------------------------------------------------------------

int g_stop_pipe = -1;
ct::detail::SaveStage g_stop_at;

TEST_F(SettingsFile, ASaveKilledAtAnyPointLeavesAWholeFile) {
    using ct::detail::SaveStage;
    const Settings old_settings{.locale = "ja", .opacity = 0.6, .alertPrefs = {{"a", 1}}};
    const Settings new_settings{.locale = "ko", .notify = false};
    const struct {
        SaveStage stage;
        const Settings& survivor;
    } cases[] = {
        {SaveStage::TempOpened, old_settings},
        {SaveStage::TempWritten, old_settings},
        {SaveStage::TempSynced, old_settings},
        {SaveStage::Renamed, new_settings},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(ct::save_settings(path_, old_settings).ok());
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        g_stop_at = c.stage;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            g_stop_pipe = fds[1];
            // Tell the parent where the save is, then wait there to be killed.
            ct::detail::save_settings_hook = [](SaveStage stage) {
                if (stage != g_stop_at)
                    return;
                (void)!::write(g_stop_pipe, "!", 1);
                for (;;)
                    ::pause();
            };
            (void)ct::save_settings(path_, new_settings);
            ::_exit(0);
        }
        ::close(fds[1]);
        char byte = 0;
        ASSERT_EQ(::read(fds[0], &byte, 1), 1) << "the child did not reach the stage";
        ::close(fds[0]);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        const int stage = static_cast<int>(c.stage);
        EXPECT_EQ(read_bytes(path_), c.survivor.to_pretty_json()) << "stage " << stage;
        EXPECT_EQ(ct::load_settings(path_), c.survivor) << "stage " << stage;
    }
    // The next save after a killed one goes through.
    ASSERT_TRUE(ct::save_settings(path_, new_settings).ok());
    EXPECT_EQ(ct::load_settings(path_), new_settings);
}

// ---- The save lock ---------------------------------------------------------------------------

std::atomic<int> g_saves_running{0};
std::atomic<int> g_most_saves_running{0};

TEST_F(SettingsFile, PersistSavesOneAtATimeAndEndsWithTheNewestCopy) {
    using ct::detail::SaveStage;
    ct::detail::save_settings_hook = [](SaveStage stage) {
        if (stage == SaveStage::TempOpened) {
            const int now = ++g_saves_running;
            int most = g_most_saves_running;
            while (now > most && !g_most_saves_running.compare_exchange_weak(most, now)) {
            }
            std::this_thread::yield();
        } else if (stage == SaveStage::Renamed) {
            --g_saves_running;
        }
    };
    // Eight threads change the record and save it, as the panel's writes and the tray's toggle
    // do: the saves take turns, and the file ends with the record that was stored last.
    ct::SettingsModel model(Settings{}, path_);
    std::atomic<int> changes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                model.change(
                    ct::SettingsPatch::whole(Settings{.alertPrefs = {{"copy", ++changes}}}));
                model.persist();
            }
        });
    for (auto& th : threads)
        th.join();
    ct::detail::save_settings_hook = nullptr;

    EXPECT_EQ(changes, 200);
    EXPECT_EQ(g_most_saves_running, 1);
    EXPECT_EQ(ct::load_settings(path_), model.current());
}

} // namespace
