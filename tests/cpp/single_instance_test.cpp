/*
 * Tests the single-instance lock by starting a probe executable as separate processes, each with
 * its own environment, working folder and stdout/stderr pipes, and reading what it prints:
 * "primary" or "secondary", and for each launch a primary receives, a "launch" line followed by
 * hex-encoded "cwd" and "arg" lines. Probe forks and execs one probe and pumps its pipes with
 * poll; parse_launches turns a primary's output back into LaunchInfo values. Further tests run the
 * launch-message encoder and decoder directly. The SingleInstanceListener fixture holds the lock
 * in-process, with XDG_RUNTIME_DIR pointed at a temporary folder, and talks to its socket with raw
 * connections.
 */
#include "framework/plugins/single_instance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// Each Probe copies the test's own environment from here before applying its replacements.
extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Path of the probe executable, given at build time; it is also argv[0] of every probe, so the
// args a primary receives begin with it.
const char* const probe_path = CT_SINGLE_INSTANCE_PROBE;

// A fresh private folder under /tmp (short, so socket paths inside it fit in sun_path).
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/ct-si-XXXXXX";
        // mkdtemp fills in the X's and creates the folder with owner-only permissions; a null
        // result throws, so path_ is always set.
        const char* made = ::mkdtemp(tmpl);
        if (made == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = made;
    }
    ~TempDir() {
        std::error_code ec;
        // Restores owner permissions first so remove_all can enter folders a test has chmodded;
        // errors go to ec so the destructor never throws.
        fs::permissions(path_, fs::perms::owner_all, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Unique per process and per call, e.g. "ct-test-4321-0" and then "ct-test-4321-1", so tests never
// share a lock folder, even across processes running at once.
std::string unique_identifier() {
    static std::atomic<int> counter{0};
    return "ct-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Turns each pair of hex digits into one byte, e.g. "41ff" into "A\xff"; an odd trailing digit is
// dropped, and a non-hex pair makes stoi throw.
std::string unhex(const std::string& h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// What Probe::finish collects once the process has ended.
struct Exit {
    int status = -1; // exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// One probe process with its stdout and stderr on pipes.
class Probe {
public:
    // `extra_env` entries ("NAME=value") replace the test's own; "NAME" alone removes one.
    Probe(const std::vector<std::string>& args, const std::optional<fs::path>& runtime_dir,
          const fs::path& cwd, const std::optional<fs::path>& go_file = std::nullopt,
          const std::vector<std::string>& extra_env = {}) {
        // XDG_RUNTIME_DIR and CT_PROBE_GO are always dropped from the inherited environment, so
        // the test's own values never leak into a probe. Every name that extra_env mentions is
        // dropped too, whether or not the entry has a value.
        std::vector<std::string> replaced = {"XDG_RUNTIME_DIR", "CT_PROBE_GO"};
        for (const auto& e : extra_env)
            replaced.push_back(e.substr(0, e.find('=')));
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (std::find(replaced.begin(), replaced.end(), name) == replaced.end())
                env.push_back(entry);
        }
        // With nullopt the probe runs with no XDG_RUNTIME_DIR at all.
        if (runtime_dir)
            env.push_back("XDG_RUNTIME_DIR=" + runtime_dir->string());
        if (go_file)
            env.push_back("CT_PROBE_GO=" + go_file->string());
        // Only "NAME=value" entries are added back, so a bare "NAME" stays removed.
        for (const auto& e : extra_env)
            if (e.find('=') != std::string::npos)
                env.push_back(e);

        // Built before fork, so the child only calls dup2, chdir, execve and _exit. The pointers
        // refer to strings in args and env, which outlive the execve.
        std::vector<char*> argv, envp;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);

        int out[2], err[2];
        // With O_CLOEXEC the original pipe ends close at exec, and only the dup2 copies on fds 1
        // and 2 survive in the probe. The read side can then see end-of-file once the probe exits.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            // Exit codes 120 and 121 mark a failed chdir or a failed exec in the child.
            if (::chdir(cwd.c_str()) != 0)
                ::_exit(120);
            ::execve(probe_path, argv.data(), envp.data());
            ::_exit(121);
        }
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    // Kills and reaps a probe that is still running, e.g. after a failed assertion, so no process
    // outlives the test.
    ~Probe() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
        if (err_ >= 0)
            ::close(err_);
    }

    // The next line of stdout, or none when none comes in time.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = 10s) {
        // An absolute deadline, so several pump calls share one timeout.
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // A line already buffered is returned first. Text after its newline stays in out_buf_
            // for the next call or for finish.
            if (const auto nl = out_buf_.find('\n'); nl != std::string::npos) {
                std::string line = out_buf_.substr(0, nl);
                out_buf_.erase(0, nl + 1);
                return line;
            }
            // Reads stdout only; stderr is left for finish. A last line without a newline,
            // followed by end-of-file, is not returned but stays in out_buf_.
            if (!pump(until, true))
                return std::nullopt;
        }
    }

    // Waits for the process to end and collects the rest of its output.
    Exit finish(std::chrono::milliseconds timeout = 30s) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        // Drains both pipes until both have reached end-of-file or the time is up.
        while (out_ >= 0 || err_ >= 0)
            if (!pump(until, false))
                break;
        Exit e;
        // A pipe still open after the deadline means the probe hangs; it is killed so that waitpid
        // cannot block.
        if (out_ >= 0 || err_ >= 0)
            ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        // A probe that ended by a signal, including the kill above, reports -1.
        e.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Includes everything read_line did not consume, e.g. the launch lines after "primary".
        e.out = std::move(out_buf_);
        e.err = std::move(err_buf_);
        return e;
    }

    // Stands in for a crash: SIGKILL leaves the probe no chance to remove its socket. Setting pid_
    // to -1 stops the destructor from killing it again; the pipes stay open until the destructor
    // runs.
    void kill_now() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    // Reads what is available on the pipes; false when the time is up or (for stdout only)
    // the pipe has closed.
    bool pump(std::chrono::steady_clock::time_point until, bool stdout_only) {
        // poll ignores entries with a negative fd, so stderr is skipped in stdout-only mode, and
        // so is any pipe already closed.
        pollfd fds[2] = {{out_, POLLIN, 0}, {stdout_only ? -1 : err_, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        // False when there is nothing left to wait for: stdout closed in stdout-only mode, or both
        // pipes closed.
        if (left.count() <= 0 || (out_ < 0 && (stdout_only || err_ < 0)))
            return false;
        // A poll timeout or error ends pumping; an interrupted poll counts as an error too.
        if (::poll(fds, 2, static_cast<int>(left.count())) <= 0)
            return false;
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            // A reference, so closing a pipe sets the member itself to -1.
            int& fd = i == 0 ? out_ : err_;
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            // One read per ready pipe per call; data beyond 4096 bytes is picked up on the next
            // poll.
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? out_buf_ : err_buf_).append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(fd);
                fd = -1;
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string out_buf_;
    std::string err_buf_;
};

// The launches a primary probe printed after its "primary" line.
std::vector<fw::LaunchInfo> parse_launches(const std::string& out) {
    // Each "launch" line starts a new entry, and the "cwd " and "arg " lines that follow fill it.
    // Lines before the first "launch", such as "primary", are ignored. E.g. "primary\nlaunch\ncwd
    // 2f\narg 61\n" gives one launch with cwd "/" and args {"a"}. A final line without a newline
    // is still parsed.
    std::vector<fw::LaunchInfo> launches;
    std::size_t pos = 0;
    while (pos < out.size()) {
        auto nl = out.find('\n', pos);
        if (nl == std::string::npos)
            nl = out.size();
        const std::string line = out.substr(pos, nl - pos);
        pos = nl + 1;
        if (line == "launch")
            launches.emplace_back();
        else if (line.rfind("cwd ", 0) == 0 && !launches.empty())
            launches.back().cwd = unhex(line.substr(4));
        else if (line.rfind("arg ", 0) == 0 && !launches.empty())
            launches.back().args.push_back(unhex(line.substr(4)));
    }
    return launches;
}

std::vector<std::string> probe_args(const std::string& id, int expected,
                                    std::vector<std::string> extra = {}) {
    // Because argv[0] is the probe path, a test can compare the whole list with the args a primary
    // received.
    std::vector<std::string> args = {probe_path, id, std::to_string(expected)};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// A socket file with nobody listening on it, as a killed primary leaves behind.
void leave_dead_socket(const fs::path& path) {
    // bind creates the socket file; closing without unlink leaves a file that refuses connections.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr is zeroed and at most size - 1 bytes are copied, so sun_path stays terminated; a longer
    // path would be cut.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    ASSERT_EQ(::listen(fd, 1), 0);
    ::close(fd);
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    // lstat, so a symlink reports its own mode; a missing path gives 0.
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST(SingleInstance, SecondLaunchHandsArgsAndCwdToFirstAndEndsWithZero) {
    TempDir runtime;
    TempDir work;
    const auto elsewhere = work.path() / "a folder";
    fs::create_directories(elsewhere);
    const std::string id = unique_identifier();

    Probe primary(probe_args(id, 1), runtime.path(), work.path());
    ASSERT_EQ(primary.read_line(), "primary");

    // A space, an empty string, non-ASCII text, a newline and an invalid UTF-8 byte: each must
    // arrive unchanged, which the hex lines of the probe output make checkable.
    const std::vector<std::string> extra = {"with space", "", "naïve", "line\nbreak",
                                            std::string("\xff\x01", 2)};
    Probe second(probe_args(id, 0, extra), runtime.path(), elsewhere);
    const Exit s = second.finish();
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.out, "secondary\n");

    const Exit p = primary.finish();
    EXPECT_EQ(p.status, 0) << p.err;
    const auto launches = parse_launches(p.out);
    ASSERT_EQ(launches.size(), 1u) << p.out;
    EXPECT_EQ(launches[0].cwd, elsewhere.string());
    EXPECT_EQ(launches[0].args, probe_args(id, 0, extra));

    // The primary removed its socket on the way out; the folder is private.
    EXPECT_FALSE(fs::exists(runtime.path() / id / "instance.sock"));
    // The mask removes the file-type bits and leaves the permission bits.
    EXPECT_EQ(mode_of(runtime.path() / id) & 07777, 0700u);
}

TEST(SingleInstance, StaleSocketDoesNotBlockTheNextStart) {
    // A stale socket is left either by a file nobody listens on or by a primary killed while
    // running.
    enum class Leftover { dead_socket_file, killed_primary };
    for (const auto leftover : {Leftover::dead_socket_file, Leftover::killed_primary}) {
        SCOPED_TRACE(leftover == Leftover::dead_socket_file ? "dead socket file"
                                                            : "killed primary");
        TempDir runtime;
        const std::string id = unique_identifier();
        const auto socket = runtime.path() / id / "instance.sock";

        if (leftover == Leftover::dead_socket_file) {
            fs::create_directory(runtime.path() / id);
            // The folder is made private so that only the socket is stale; the folder itself must
            // not be refused.
            fs::permissions(runtime.path() / id, fs::perms::owner_all);
            leave_dead_socket(socket);
        } else {
            // Expecting 5 launches keeps this primary waiting until kill_now.
            Probe crashed(probe_args(id, 5), runtime.path(), runtime.path());
            ASSERT_EQ(crashed.read_line(), "primary");
            crashed.kill_now();
        }
        ASSERT_TRUE(fs::is_socket(fs::symlink_status(socket)));

        Probe primary(probe_args(id, 1), runtime.path(), runtime.path());
        ASSERT_EQ(primary.read_line(), "primary");
        Probe second(probe_args(id, 0, {"again"}), runtime.path(), runtime.path());
        const Exit s = second.finish();
        EXPECT_EQ(s.status, 0) << s.err;
        EXPECT_EQ(s.out, "secondary\n");

        const Exit p = primary.finish();
        EXPECT_EQ(p.status, 0) << p.err;
        const auto launches = parse_launches(p.out);
        ASSERT_EQ(launches.size(), 1u) << p.out;
        EXPECT_EQ(launches[0].args.back(), "again");
        // The stale socket was replaced, and the new primary removed its own socket when it
        // exited.
        EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
    }
}

TEST(SingleInstance, ConcurrentLaunchesLeaveExactlyOnePrimary) {
    // Every probe is told to expect launch_count - 1 launches, so whichever one wins waits for all
    // the others.
    constexpr int launch_count = 8;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir runtime;
        const std::string id = unique_identifier();
        const auto go = runtime.path() / "go";

        std::vector<std::unique_ptr<Probe>> probes;
        for (int i = 0; i < launch_count; ++i)
            probes.push_back(std::make_unique<Probe>(
                probe_args(id, launch_count - 1, {"launch-" + std::to_string(i)}), runtime.path(),
                runtime.path(), go));
        // The go file is written only after all eight are started; each probe was given its path
        // through CT_PROBE_GO to release them together. The temporary stream closes at the end of
        // the statement.
        std::ofstream(go).put('\n');

        int primaries = 0, secondaries = 0;
        std::vector<std::string> handed_over;
        std::vector<std::string> seen_by_primary;
        for (int i = 0; i < launch_count; ++i) {
            const Exit e = probes[static_cast<std::size_t>(i)]->finish();
            EXPECT_EQ(e.status, 0) << "launch " << i << ": " << e.err;
            // A primary's output starts with "primary\n" and is followed by its launch records.
            if (e.out.rfind("primary\n", 0) == 0) {
                ++primaries;
                for (const auto& l : parse_launches(e.out))
                    seen_by_primary.push_back(l.args.back());
            } else if (e.out == "secondary\n") {
                ++secondaries;
                handed_over.push_back("launch-" + std::to_string(i));
            }
        }
        EXPECT_EQ(primaries, 1);
        EXPECT_EQ(secondaries, launch_count - 1);
        std::sort(handed_over.begin(), handed_over.end());
        std::sort(seen_by_primary.begin(), seen_by_primary.end());
        // Sorting removes arrival order, so this checks that each secondary's marker reached the
        // primary exactly once.
        EXPECT_EQ(seen_by_primary, handed_over);
    }
}

TEST(SingleInstance, RefusesAFolderThatOthersCanReach) {
    // Each case prepares the lock folder path in a way the lock must refuse; the probe must then
    // exit with 2 and name the folder.
    struct Case {
        const char* name;
        // A function pointer, which the capture-less lambdas below convert to.
        void (*prepare)(const fs::path& folder, const fs::path& scratch);
    };
    std::vector<Case> cases = {
        {"readable by all",
         [](const fs::path& f, const fs::path&) {
             fs::create_directory(f);
             ::chmod(f.c_str(), 0755);
         }},
        {"open to the group",
         [](const fs::path& f, const fs::path&) {
             fs::create_directory(f);
             ::chmod(f.c_str(), 0770);
         }},
        {"enterable by others",
         [](const fs::path& f, const fs::path&) {
             fs::create_directory(f);
             ::chmod(f.c_str(), 0701);
         }},
        {"symlink to a private folder",
         [](const fs::path& f, const fs::path& scratch) {
             fs::create_directory(scratch / "target");
             ::chmod((scratch / "target").c_str(), 0700);
             // Refused even though the target itself is private.
             fs::create_directory_symlink(scratch / "target", f);
         }},
        {"a plain file", [](const fs::path& f, const fs::path&) { std::ofstream(f) << "x"; }},
    };
    // Only root can hand a folder to another user.
    if (::geteuid() == 0)
        cases.push_back({"owned by another user", [](const fs::path& f, const fs::path&) {
                             fs::create_directory(f);
                             ::chmod(f.c_str(), 0700);
                             ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
                         }});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir runtime;
        TempDir scratch;
        const std::string id = unique_identifier();
        const auto folder = runtime.path() / id;
        c.prepare(folder, scratch.path());

        Probe probe(probe_args(id, 0), runtime.path(), runtime.path());
        const Exit e = probe.finish();
        EXPECT_EQ(e.status, 2) << e.out;
        EXPECT_NE(e.err.find("refusing " + folder.string()), std::string::npos) << e.err;
        // Nothing was put into the folder (nor where a symlink points).
        for (const auto& where : {folder, scratch.path() / "target"}) {
            std::error_code ec;
            if (fs::is_directory(fs::symlink_status(where, ec))) {
                EXPECT_TRUE(fs::is_empty(where)) << where;
            }
        }
    }
}

// With no XDG_RUNTIME_DIR, the lock must use a private folder under the cache folder and leave the
// squatted /tmp folder untouched.
TEST(SingleInstance, WithoutRuntimeFolderUsesAPrivateFolderInTheUsersCache) {
    const std::string id = unique_identifier();
    // Whatever another user may have put in the shared /tmp under the name the lock would once
    // have taken there: a folder open to everyone, or one they own.
    const fs::path squatted = "/tmp/" + id + "-" + std::to_string(::geteuid());
    // Removes the squatted folder even when an assertion returns early.
    struct Cleanup {
        fs::path p;
        ~Cleanup() { fs::remove_all(p); }
    } cleanup{squatted};
    fs::create_directory(squatted);
    ::chmod(squatted.c_str(), 0777);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(squatted.c_str(), 65534, 65534), 0);
    }

    struct Case {
        const char* name;
        std::vector<std::string> env; // besides an unset XDG_RUNTIME_DIR
        std::string folder;           // below the test's home folder
    };
    // "@" is replaced by the temporary home folder. A bare "XDG_CACHE_HOME" removes it, and a
    // relative value is expected to be ignored in favour of HOME/.cache.
    const Case cases[] = {
        {"XDG_CACHE_HOME", {"XDG_CACHE_HOME=@/cache"}, "cache/" + id},
        {"HOME only", {"XDG_CACHE_HOME", "HOME=@"}, ".cache/" + id},
        {"relative XDG_CACHE_HOME", {"XDG_CACHE_HOME=cache", "HOME=@"}, ".cache/" + id},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        std::vector<std::string> env;
        for (auto e : c.env) {
            if (const auto at = e.find('@'); at != std::string::npos)
                e.replace(at, 1, home.path().string());
            env.push_back(e);
        }
        const fs::path folder = home.path() / c.folder;

        Probe primary(probe_args(id, 1), std::nullopt, home.path(), std::nullopt, env);
        ASSERT_EQ(primary.read_line(), "primary");
        // Mode 0700 exactly: the created folder is private.
        EXPECT_EQ(mode_of(folder) & 07777, 0700u);
        EXPECT_TRUE(fs::is_socket(folder / "instance.sock"));

        Probe second(probe_args(id, 0, {"x"}), std::nullopt, home.path(), std::nullopt, env);
        EXPECT_EQ(second.finish().status, 0);
        const Exit p = primary.finish();
        EXPECT_EQ(p.status, 0) << p.err;
        ASSERT_EQ(parse_launches(p.out).size(), 1u);
        // Still empty: the lock never used the /tmp name.
        EXPECT_TRUE(fs::is_empty(squatted));
    }
}

TEST(SingleInstance, AFolderPathTooLongForASocketAddressStillWorks) {
    // A socket address holds at most 107 bytes of path; a deep home folder is longer.
    TempDir base;
    // The base "/tmp/ct-si-XXXXXX" (17 bytes) plus two 60-byte components already gives 139 bytes
    // before the identifier.
    const fs::path runtime = base.path() / std::string(60, 'r') / std::string(60, 's');
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    const std::string id = unique_identifier();
    ASSERT_GT((runtime / id / "instance.sock").native().size(), 107u);

    Probe primary(probe_args(id, 1), runtime, base.path());
    ASSERT_EQ(primary.read_line(), "primary");
    Probe second(probe_args(id, 0, {"long"}), runtime, base.path());
    EXPECT_EQ(second.finish().status, 0);
    const Exit p = primary.finish();
    EXPECT_EQ(p.status, 0) << p.err;
    ASSERT_EQ(parse_launches(p.out).size(), 1u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(runtime / id / "instance.sock")));
}

// Each identifier must fail in acquire itself, with no callback needed. 65 'a' characters is
// already too long.
TEST(SingleInstance, RejectsIdentifiersThatAreNotPlainNames) {
    for (const std::string& id :
         {std::string(), std::string("."), std::string(".."), std::string("a/b"),
          std::string("../x"), std::string("a b"), std::string(65, 'a'), std::string("a\0b", 3)}) {
        const auto r = fw::SingleInstance::acquire(id, nullptr);
        ASSERT_FALSE(r.ok()) << id;
        EXPECT_EQ(r.error(), "invalid application identifier");
    }
}

TEST(LaunchMessage, RoundTripKeepsEveryByte) {
    // Empty args and cwd, empty arguments, an embedded NUL, invalid UTF-8 and a 70000-byte
    // argument must all decode to an equal LaunchInfo.
    const fw::LaunchInfo cases[] = {
        {{}, ""},
        {{"/usr/bin/app"}, "/home/u"},
        {{"", "", ""}, "/"},
        {{std::string("a\0b", 3), "\xff\xfe", "ümlaut", std::string(70000, 'z')}, "/w d"},
    };
    for (const auto& launch : cases) {
        const auto decoded = fw::decode_launch(fw::encode_launch(launch));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, launch);
    }
}

TEST(LaunchMessage, MalformedMessagesAreRejected) {
    const std::string good = fw::encode_launch({{"one", "two"}, "/cwd"});
    const std::string cases[] = {
        "",
        good.substr(0, 3),               // cut inside the count
        good.substr(0, good.size() - 1), // cut inside the last argument
        good + "x",                      // trailing bytes
        std::string("\0\0\0\2\0\0\0\0", 8) + std::string("\0\0\0\0", 4), // one argument short
        std::string("\xff\xff\xff\xff\0\0\0\0", 8),                      // absurd count, no data
        std::string("\0\0\0\0\xff\xff\xff\xff", 8), // cwd length beyond the end
    };
    for (const auto& bytes : cases)
        EXPECT_FALSE(fw::decode_launch(bytes).has_value()) << testing::PrintToString(bytes);
}

// In-process primary, reached with raw connections the way other local programs could.
class SingleInstanceListener : public testing::Test {
protected:
    void SetUp() override {
        // acquire reads XDG_RUNTIME_DIR, so it is pointed at runtime_ first; the old value is kept
        // so TearDown can restore it.
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            saved_ = old;
        ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
        auto r = fw::SingleInstance::acquire(
            id_, [this](std::vector<std::string> args, std::string cwd) {
                // received_ is read by wait_for on the test thread, so the callback appends under
                // mutex_ and wakes any waiter.
                std::lock_guard lock(mutex_);
                received_.push_back({std::move(args), std::move(cwd)});
                cv_.notify_all();
            });
        ASSERT_TRUE(r.ok()) << r.error();
        ASSERT_TRUE((*r)->is_primary());
        lock_ = std::move(*r);
    }
    void TearDown() override {
        // Releases the lock before the environment is restored.
        lock_.reset();
        if (saved_)
            ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

    fs::path socket_path() const { return runtime_.path() / id_ / "instance.sock"; }

    // A connection as any local program of this user could open; a connect that waits for a
    // listener that does not accept gives up after two seconds.
    int connect_raw() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const timeval bound{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket_path().c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Sends bytes and closes; a send cut short by the primary is expected for oversized data.
    void send_raw(const std::string& bytes) const {
        const int fd = connect_raw();
        ASSERT_GE(fd, 0);
        std::size_t done = 0;
        while (done < bytes.size()) {
            // MSG_NOSIGNAL turns a connection closed by the primary into an error return instead
            // of a SIGPIPE that would end the test.
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }

    // Waits until `marker` arrives as the last argument of a launch; returns all launches then.
    std::vector<fw::LaunchInfo> wait_for(const std::string& marker) {
        std::unique_lock lock(mutex_);
        // The predicate is checked again on each wakeup. After 10 seconds whatever has arrived is
        // returned, and the caller's checks report the shortfall.
        cv_.wait_for(lock, 10s, [&] {
            for (const auto& l : received_)
                if (!l.args.empty() && l.args.back() == marker)
                    return true;
            return false;
        });
        // A copy taken while the lock is still held.
        return received_;
    }

    TempDir runtime_;
    std::string id_ = unique_identifier();
    std::optional<std::string> saved_;
    std::unique_ptr<fw::SingleInstance> lock_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<fw::LaunchInfo> received_;
};

TEST_F(SingleInstanceListener, DropsOversizedAndMalformedMessages) {
    // Well-formed but one byte past the bound: only the size check can keep it out.
    fw::LaunchInfo huge{{std::string(fw::max_launch_message, 'h')}, "/"};
    send_raw(fw::encode_launch(huge));
    send_raw("hello");
    // The first 9 bytes of a valid message: a message cut short.
    send_raw(fw::encode_launch({{"cut"}, "/"}).substr(0, 9));
    // Largest message that is still accepted.
    const std::string overhead = fw::encode_launch({{""}, "/"});
    // Subtracting the framing of a one-argument message with cwd "/" makes the encoded size
    // exactly max_launch_message. E.g. with an overhead of 13 bytes, the argument has max - 13
    // bytes.
    fw::LaunchInfo largest{{std::string(fw::max_launch_message - overhead.size(), 'l')}, "/"};
    send_raw(fw::encode_launch(largest));
    fw::LaunchInfo fine{{"app", "fine"}, "/somewhere"};
    send_raw(fw::encode_launch(fine));

    const auto got = wait_for("fine");
    // Only largest and fine get through, and the test expects them in the order they were sent.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], largest);
    EXPECT_EQ(got[1], fine);
}

TEST_F(SingleInstanceListener, SilentPeersDoNotDelayALaunch) {
    // Each peer connects and then says nothing, or trickles a byte now and then; the launch
    // after them is served at once, not after their time bounds run out one by one.
    for (const int peers : {10, 200}) {
        SCOPED_TRACE(std::to_string(peers) + " silent peers");
        std::vector<int> silent;
        for (int i = 0; i < peers; ++i) {
            const int fd = connect_raw();
            ASSERT_GE(fd, 0);
            // Odd-numbered peers send a single byte, the start of a message they never finish.
            if (i % 2 == 1) {
                ASSERT_EQ(::send(fd, "\0", 1, MSG_NOSIGNAL), 1);
            }
            silent.push_back(fd);
        }
        const std::string marker = "after " + std::to_string(peers);
        send_raw(fw::encode_launch({{"app", marker}, "/"}));
        const auto got = wait_for(marker);
        // The launch was served while the newest silent peers still wait within their bound:
        // the listener still holds their connections (a read finds nothing yet, not their end).
        // Only the newest: beyond the pending limit the oldest are let go to make room.
        std::vector<int> still_held;
        // Checks the 10 newest peers of this round.
        for (std::size_t i = silent.size() - 10; i < silent.size(); ++i) {
            char byte = 0;
            const ssize_t n = ::recv(silent[i], &byte, 1, MSG_DONTWAIT);
            // EAGAIN means the listener still holds the connection with nothing to send; 0
            // (end-of-file) or another error means it let the connection go.
            still_held.push_back(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 1 : 0);
        }
        for (const int fd : silent)
            ::close(fd);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back().args.back(), marker);
        EXPECT_EQ(still_held, std::vector<int>(10, 1));
    }
    // Across both rounds only the two markers arrived; the silent peers produced no launches.
    EXPECT_EQ(received_.size(), 2u);
}

TEST_F(SingleInstanceListener, IgnoresLaunchesFromOtherUsers) {
    // Only root can switch to another user in the child.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    // Open the way for another user, so that only the credential check stands between.
    ASSERT_EQ(::chmod((runtime_.path() / id_).c_str(), 0711), 0);
    ASSERT_EQ(::chmod(runtime_.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(socket_path().c_str(), 0777), 0);

    const std::string intruder = fw::encode_launch({{"app", "intruder"}, "/"});
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path().c_str(), sizeof addr.sun_path - 1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // setgid comes before setuid, since after giving up root the group could no longer be
        // changed.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            ::_exit(11);
        // The primary may already have turned the connection away; that is not a failure.
        [[maybe_unused]] const auto sent =
            ::send(fd, intruder.data(), intruder.size(), MSG_NOSIGNAL);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit codes 10 and 11 mark a failed user switch or a failed connect in the child.
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user could not connect";

    send_raw(fw::encode_launch({{"app", "own"}, "/"}));
    const auto got = wait_for("own");
    // The intruder's message was sent first, yet only the launch from the same user arrived.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].args.back(), "own");
}

} // namespace
