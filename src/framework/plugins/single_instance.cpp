#include "framework/plugins/single_instance.hpp"

#include "base/files.hpp"
#include "framework/app.hpp"
#include "framework/detail/core.hpp"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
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
    return what + ": " + std::strerror(code);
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

std::filesystem::path folder_for(std::string_view identifier) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
        return std::filesystem::path(runtime) / std::string(identifier);
    return std::filesystem::path("/tmp") /
           (std::string(identifier) + "-" + std::to_string(::geteuid()));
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

// Reads a whole message from a non-blocking socket until the sender closes its side. Gives up
// on a message above the size bound or one that is not complete within the time bound, so that
// a stalled or flooding peer cannot hold the listener.
std::optional<std::string> read_message(int fd) {
    const auto deadline = deadline_after(io_timeout_ms);
    std::string data;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            data.append(buf, static_cast<std::size_t>(n));
            if (data.size() > max_launch_message)
                return std::nullopt;
            continue;
        }
        if (n == 0)
            return data;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return std::nullopt;
        const int wait = remaining_ms(deadline);
        if (wait == 0)
            return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, wait) < 0 && errno != EINTR)
            return std::nullopt;
    }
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

struct SingleInstance::Listener {
    std::filesystem::path socket_path;
    Fd lock;
    Fd socket;
    Fd stop;
    dev_t socket_dev = 0;
    ino_t socket_ino = 0;
    SecondLaunchHandler handler;
    std::thread thread;

    void run() {
        for (;;) {
            pollfd fds[2] = {{stop.get(), POLLIN, 0}, {socket.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[0].revents != 0)
                return;
            if (fds[1].revents == 0)
                continue;
            Fd conn(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!conn.valid()) {
                // Out of descriptors or memory: wait a little (or for the stop) instead of
                // spinning on a listener that stays readable.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    pollfd s{stop.get(), POLLIN, 0};
                    if (::poll(&s, 1, 100) > 0)
                        return;
                }
                continue;
            }
            handle(conn.get());
        }
    }

    void handle(int fd) {
        // Beside the private folder, a second guard: only this user's processes hand us launches.
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred ||
            cred.uid != ::geteuid())
            return;
        const auto bytes = read_message(fd);
        if (!bytes)
            return;
        auto launch = decode_launch(*bytes);
        if (!launch)
            return;
        if (handler)
            handler(std::move(launch->args), std::move(launch->cwd));
    }

    // Removes the socket only when it is still ours, under the decision lock: a newer primary
    // may have replaced a socket file that it took for stale.
    void release() {
        if (thread.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto n = ::write(stop.get(), &one, sizeof one);
            thread.join();
        }
        lock_exclusive(lock.get());
        struct stat st {};
        if (::lstat(socket_path.c_str(), &st) == 0 && st.st_dev == socket_dev &&
            st.st_ino == socket_ino)
            ::unlink(socket_path.c_str());
        socket.reset();
        ::flock(lock.get(), LOCK_UN);
    }
};

Result<std::unique_ptr<SingleInstance>>
SingleInstance::acquire(std::string_view identifier, SecondLaunchHandler on_second_launch) {
    if (auto ok = check_identifier(identifier); !ok)
        return err(ok.error());

    const auto dir = folder_for(identifier);
    auto dir_fd = open_private_folder(dir);
    if (!dir_fd)
        return err(dir_fd.error());

    const auto socket_path = dir / socket_name;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socket_path.native().size() >= sizeof addr.sun_path)
        return err("socket path too long: " + socket_path.string());
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.native().size() + 1);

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
        if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT)
            return err(sys_error("cannot remove stale " + socket_path.string()));
    } else if (errno != ENOENT) {
        return err(sys_error("cannot reach the running instance"));
    }
    client.reset();

    auto listener = std::make_unique<Listener>();
    listener->socket_path = socket_path;
    listener->handler = std::move(on_second_launch);
    listener->socket = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener->socket.valid())
        return err(sys_error("cannot create socket"));
    if (::bind(listener->socket.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return err(sys_error("cannot bind " + socket_path.string()));
    struct stat st {};
    if (::lstat(socket_path.c_str(), &st) != 0 || ::listen(listener->socket.get(), 16) != 0) {
        const int code = errno;
        ::unlink(socket_path.c_str());
        return err(sys_error("cannot listen on " + socket_path.string(), code));
    }
    listener->socket_dev = st.st_dev;
    listener->socket_ino = st.st_ino;
    listener->stop = Fd(::eventfd(0, EFD_CLOEXEC));
    if (!listener->stop.valid()) {
        const int code = errno;
        ::unlink(socket_path.c_str());
        return err(sys_error("cannot create event descriptor", code));
    }
    Listener* raw = listener.get();
    try {
        listener->thread = std::thread([raw] { raw->run(); });
    } catch (const std::system_error& e) {
        ::unlink(socket_path.c_str());
        return err(std::string("cannot start the single-instance listener: ") + e.what());
    }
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

Status SingleInstancePlugin::init(const App& app) {
    // The listener reaches the application without keeping it alive; it stops at shutdown.
    std::weak_ptr<detail::Core> core = detail::Core::weak_from(app);
    auto lock = SingleInstance::acquire(app.context().identifier,
                                        [core](std::vector<std::string> args, std::string cwd) {
                                            if (auto alive = core.lock())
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
