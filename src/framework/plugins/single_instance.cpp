#include "framework/plugins/single_instance.hpp"

#include "base/files.hpp"
#include "framework/app.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fw {

namespace {

constexpr const char* socket_name = "instance.sock";
constexpr const char* lock_name = "instance.lock";
// How long one side waits for the other: the primary for a launch's message, a later launch for
// a primary that does not take its connection.
constexpr int io_timeout_ms = 2000;

using Fd = UniqueFd;

std::string sys_error(const std::string& what, int code = errno) {
    return what + ": " + errno_text(code);
}

Status check_identifier(std::string_view id) {
    if (id.empty() || id.size() > 64 || id == "." || id == "..")
        return err("invalid application identifier");
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!ok)
            return err("invalid application identifier");
    }
    return {};
}

// An absolute path from the environment, or nothing.
std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return std::nullopt;
    return std::filesystem::path(value);
}

// Creates each missing folder of `dir` with mode 0700, as a user's own base folders are made.
Status make_private_folders(const std::filesystem::path& dir) {
    std::filesystem::path at;
    for (const auto& part : dir) {
        at /= part;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST)
            return err(sys_error("cannot create " + at.string()));
    }
    return {};
}

// Threat: another local user taking the folder's name first. The user's runtime folder
// ($XDG_RUNTIME_DIR, which only the user can enter) holds it when there is one. Without one the
// folder goes, as GLib places a missing runtime folder, into the user's own cache folder
// ($XDG_CACHE_HOME, or ~/.cache), never into a shared, world-writable place such as /tmp: there
// anyone can create the name first, and the lock refuses a folder that is not the user's own,
// so the program could not start.
Result<std::filesystem::path> folder_for(std::string_view identifier) {
    if (auto runtime = absolute_env("XDG_RUNTIME_DIR"))
        return *runtime / std::string(identifier);
    std::optional<std::filesystem::path> cache = absolute_env("XDG_CACHE_HOME");
    if (!cache) {
        std::optional<std::filesystem::path> home = absolute_env("HOME");
        if (!home) {
            passwd entry{};
            passwd* found = nullptr;
            std::vector<char> buf(16384);
            if (::getpwuid_r(::geteuid(), &entry, buf.data(), buf.size(), &found) == 0 &&
                found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
                home = std::filesystem::path(found->pw_dir);
        }
        if (!home)
            return err("cannot find the user's home folder for the single-instance lock");
        cache = *home / ".cache";
    }
    if (auto made = make_private_folders(*cache); !made)
        return err(made.error());
    return *cache / std::string(identifier);
}

// Creates the folder when it is missing and opens it, refusing anything another user could
// enter, list or swap: the socket and the arguments that pass through it stay this user's.
Result<Fd> open_private_folder(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return err(sys_error("cannot create " + dir.string()));

    struct stat link_st {};
    if (::lstat(dir.c_str(), &link_st) != 0)
        return err(sys_error("cannot inspect " + dir.string()));
    if (S_ISLNK(link_st.st_mode))
        return err("refusing " + dir.string() + ": it is a symbolic link");
    if (!S_ISDIR(link_st.st_mode))
        return err("refusing " + dir.string() + ": not a folder");

    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return err(sys_error("cannot open " + dir.string()));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return err(sys_error("cannot inspect " + dir.string()));
    if (st.st_dev != link_st.st_dev || st.st_ino != link_st.st_ino)
        return err("refusing " + dir.string() + ": it changed while being opened");
    if (st.st_uid != ::geteuid())
        return err("refusing " + dir.string() + ": owned by another user");
    if ((st.st_mode & 077) != 0)
        return err("refusing " + dir.string() + ": group or others have access");
    return fd;
}

void put_u32(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>((v >> 24) & 0xff));
    out.push_back(static_cast<char>((v >> 16) & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
    out.push_back(static_cast<char>(v & 0xff));
}

bool get_u32(std::string_view& in, std::uint32_t& v) {
    if (in.size() < 4)
        return false;
    v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
    in.remove_prefix(4);
    return true;
}

bool get_string(std::string_view& in, std::string& s) {
    std::uint32_t len = 0;
    if (!get_u32(in, len) || len > in.size())
        return false;
    s.assign(in.substr(0, len));
    in.remove_prefix(len);
    return true;
}

std::chrono::steady_clock::time_point deadline_after(int ms) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void lock_exclusive(int fd) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

} // namespace

std::string encode_launch(const LaunchInfo& launch) {
    std::string out;
    put_u32(out, static_cast<std::uint32_t>(launch.args.size()));
    put_u32(out, static_cast<std::uint32_t>(launch.cwd.size()));
    out += launch.cwd;
    for (const auto& a : launch.args) {
        put_u32(out, static_cast<std::uint32_t>(a.size()));
        out += a;
    }
    return out;
}

std::optional<LaunchInfo> decode_launch(std::string_view in) {
    LaunchInfo launch;
    std::uint32_t count = 0;
    if (!get_u32(in, count) || !get_string(in, launch.cwd))
        return std::nullopt;
    // Every argument takes at least its 4-byte length: a larger count cannot be genuine.
    if (count > in.size() / 4)
        return std::nullopt;
    launch.args.resize(count);
    for (auto& a : launch.args)
        if (!get_string(in, a))
            return std::nullopt;
    if (!in.empty())
        return std::nullopt;
    return launch;
}

LaunchInfo current_launch() {
    LaunchInfo launch;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find('\0', start);
        if (end == std::string::npos)
            end = raw.size();
        launch.args.emplace_back(raw, start, end - start);
        start = end + 1;
    }
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    if (!ec)
        launch.cwd = cwd.string();
    return launch;
}

namespace {

// The address of the socket in the folder `dir`, opened as `dir_fd`. A path too long for a socket
// address (107 bytes) is reached through the folder's descriptor instead.
sockaddr_un socket_address(const std::filesystem::path& dir, int dir_fd) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (dir / socket_name).string();
    if (path.size() >= sizeof addr.sun_path)
        path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + socket_name;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

// Whether the peer of a connection runs as this user.
bool same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred &&
           cred.uid == ::geteuid();
}

} // namespace

// The primary's listener thread. Threat: local peers that connect and then say nothing, or
// trickle bytes, to hold up a real launch. Every connection is served side by side with a time
// bound of its own, so a silent peer delays nobody: a launch is read as soon as its bytes are
// there. At most `max_pending` connections wait for their message; beyond that the one waiting
// longest is dropped, since a real launch sends its message at once.
struct SingleInstance::Listener {
    static constexpr std::size_t max_pending = 64;

    struct Pending {
        Fd fd;
        std::string data;
        std::chrono::steady_clock::time_point deadline;
    };
    enum class Progress { Waiting, Done };

    Fd dir;
    Fd lock;
    Fd socket;
    Fd stop;
    dev_t socket_dev = 0;
    ino_t socket_ino = 0;
    SecondLaunchHandler handler;
    std::thread thread;
    std::vector<Pending> pending; // oldest first

    void run() {
        std::vector<pollfd> fds;
        for (;;) {
            fds.clear();
            fds.push_back({stop.get(), POLLIN, 0});
            fds.push_back({socket.get(), POLLIN, 0});
            int wait = -1;
            for (const auto& p : pending) {
                fds.push_back({p.fd.get(), POLLIN, 0});
                const int left = remaining_ms(p.deadline);
                wait = wait < 0 ? left : std::min(wait, left);
            }
            if (::poll(fds.data(), fds.size(), wait) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[0].revents != 0)
                return;
            // Read what the waiting peers sent (before new ones may push them out), then drop
            // those that are done or out of time.
            for (std::size_t i = 0; i < pending.size(); ++i)
                if (fds[i + 2].revents != 0 && read_some(pending[i]) == Progress::Done)
                    pending[i].fd.reset();
            const auto now = std::chrono::steady_clock::now();
            std::erase_if(pending,
                          [&](const Pending& p) { return !p.fd.valid() || p.deadline <= now; });
            if (fds[1].revents != 0)
                accept_all();
        }
    }

    // Takes the connections that wait, a bounded number per turn, so that the stop request is
    // seen even while peers keep connecting.
    void accept_all() {
        for (std::size_t taken = 0; taken < max_pending; ++taken) {
            Fd conn(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!conn.valid()) {
                // Out of descriptors or memory: wait a little (or for the stop) instead of
                // spinning on a listener that stays readable.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    pollfd s{stop.get(), POLLIN, 0};
                    ::poll(&s, 1, 100);
                }
                return; // EAGAIN: nobody else waits
            }
            // Beside the private folder, a second guard: only this user's processes hand us
            // launches.
            if (!same_user(conn.get()))
                continue;
            Pending p{std::move(conn), {}, deadline_after(io_timeout_ms)};
            // A launch has usually sent its whole message by now.
            if (read_some(p) == Progress::Done)
                continue;
            if (pending.size() >= max_pending)
                pending.erase(pending.begin());
            pending.push_back(std::move(p));
        }
    }

    // Reads what the peer has sent so far; Done once its message is complete and handed on, or
    // it broke a rule (too large, an error), or it sent a message that does not decode.
    Progress read_some(Pending& p) {
        char buf[16384];
        for (;;) {
            const ssize_t n = ::recv(p.fd.get(), buf, sizeof buf, 0);
            if (n > 0) {
                p.data.append(buf, static_cast<std::size_t>(n));
                if (p.data.size() > max_launch_message)
                    return Progress::Done;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return Progress::Waiting;
            if (n == 0) {
                if (auto launch = decode_launch(p.data); launch && handler)
                    handler(std::move(launch->args), std::move(launch->cwd));
            }
            return Progress::Done;
        }
    }

    // Removes the socket only when it is still ours, under the decision lock: a newer primary
    // may have replaced a socket file that it took for stale.
    void release() {
        if (thread.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto n = ::write(stop.get(), &one, sizeof one);
            thread.join();
        }
        pending.clear();
        lock_exclusive(lock.get());
        struct stat st {};
        if (::fstatat(dir.get(), socket_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            st.st_dev == socket_dev && st.st_ino == socket_ino)
            ::unlinkat(dir.get(), socket_name, 0);
        socket.reset();
        ::flock(lock.get(), LOCK_UN);
    }
};

Result<std::unique_ptr<SingleInstance>>
SingleInstance::acquire(std::string_view identifier, SecondLaunchHandler on_second_launch) {
    if (auto ok = check_identifier(identifier); !ok)
        return err(ok.error());

    const auto folder = folder_for(identifier);
    if (!folder)
        return err(folder.error());
    const std::filesystem::path& dir = *folder;
    auto dir_fd = open_private_folder(dir);
    if (!dir_fd)
        return err(dir_fd.error());

    const auto socket_path = dir / socket_name;
    const sockaddr_un addr = socket_address(dir, dir_fd->get());

    // One decision at a time: whoever holds the lock either finds a live primary to talk to or
    // becomes the primary, so concurrent launches end with exactly one.
    Fd lock(::openat(dir_fd->get(), lock_name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock.valid())
        return err(sys_error("cannot open " + (dir / lock_name).string()));
    lock_exclusive(lock.get());

    Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!client.valid())
        return err(sys_error("cannot create socket"));
    const timeval timeout{io_timeout_ms / 1000, (io_timeout_ms % 1000) * 1000};
    ::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

    if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string message = encode_launch(current_launch());
        if (message.size() > max_launch_message)
            return err("launch arguments too large to hand over");
        if (!send_all(client.get(), message))
            return err(sys_error("cannot reach the running instance"));
        ::shutdown(client.get(), SHUT_WR);
        return std::unique_ptr<SingleInstance>(new SingleInstance());
    }
    if (errno == ECONNREFUSED) {
        // Nobody listens: a primary ended without removing its socket (a crash, a kill).
        if (::unlinkat(dir_fd->get(), socket_name, 0) != 0 && errno != ENOENT)
            return err(sys_error("cannot remove stale " + socket_path.string()));
    } else if (errno != ENOENT) {
        return err(sys_error("cannot reach the running instance"));
    }
    client.reset();

    auto listener = std::make_unique<Listener>();
    listener->handler = std::move(on_second_launch);
    listener->socket = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener->socket.valid())
        return err(sys_error("cannot create socket"));
    if (::bind(listener->socket.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return err(sys_error("cannot bind " + socket_path.string()));
    const auto remove_socket = [&] { ::unlinkat(dir_fd->get(), socket_name, 0); };
    struct stat st {};
    if (::fstatat(dir_fd->get(), socket_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::listen(listener->socket.get(), static_cast<int>(Listener::max_pending)) != 0) {
        const int code = errno;
        remove_socket();
        return err(sys_error("cannot listen on " + socket_path.string(), code));
    }
    listener->socket_dev = st.st_dev;
    listener->socket_ino = st.st_ino;
    listener->stop = Fd(::eventfd(0, EFD_CLOEXEC));
    if (!listener->stop.valid()) {
        const int code = errno;
        remove_socket();
        return err(sys_error("cannot create event descriptor", code));
    }
    Listener* raw = listener.get();
    try {
        listener->thread = std::thread([raw] { raw->run(); });
    } catch (const std::system_error& e) {
        remove_socket();
        return err(std::string("cannot start the single-instance listener: ") + e.what());
    }
    listener->dir = std::move(*dir_fd);
    listener->lock = std::move(lock);
    ::flock(listener->lock.get(), LOCK_UN);

    std::unique_ptr<SingleInstance> self(new SingleInstance());
    self->primary_ = true;
    self->listener_ = std::move(listener);
    return self;
}

SingleInstance::~SingleInstance() {
    if (listener_)
        listener_->release();
}

SingleInstancePlugin::SingleInstancePlugin(SecondInstanceHandler on_second_instance)
    : handler_(std::move(on_second_instance)) {}

SingleInstancePlugin::~SingleInstancePlugin() = default;

Status SingleInstancePlugin::prepare(const App& app) {
    // The listener reaches the application without keeping it alive; it stops at shutdown.
    const WeakApp weak(app);
    auto lock = SingleInstance::acquire(app.context().identifier,
                                        [weak](std::vector<std::string> args, std::string cwd) {
                                            if (auto alive = weak.lock())
                                                alive->second_launch(args, cwd);
                                        });
    if (!lock)
        return err(lock.error());
    if (!(*lock)->is_primary()) {
        // Our launch went to the running instance; this process has nothing more to do. No
        // window exists yet and no state is written, so nothing needs cleaning up.
        std::fflush(nullptr);
        ::_exit(0);
    }
    lock_ = std::move(*lock);
    return {};
}

void SingleInstancePlugin::second_instance(const App& app, const std::vector<std::string>& args,
                                           const std::string& cwd) {
    if (handler_)
        handler_(app, args, cwd);
}

void SingleInstancePlugin::shutdown(const App&) {
    lock_.reset();
}

} // namespace fw
