// Test helpers: a self-signed certificate made with openssl, the canned-response HTTPS server of
// tests/support on a free port of 127.0.0.1 (with a plain-HTTP twin), and a listener that never
// answers.
#pragma once

#include "test_files.hpp"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace ct_test {

namespace fs = std::filesystem;

// A self-signed certificate (its own authority) with its key: `dir`/`name`.crt and .key.
inline void make_certificate(const fs::path& dir, const std::string& name,
                             const std::string& subject_alt_names) {
    const fs::path base = dir / name;
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
        " -subj /CN=localhost -addext subjectAltName=" +
        subject_alt_names + " -keyout " + sh_quote(base.string() + ".key") + " -out " +
        sh_quote(base.string() + ".crt") + " </dev/null >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("command failed: " + command);
}

// tests/support/canned_https_server.py, serving the routes in `root`/routes.json.
class CannedHttpsServer {
public:
    CannedHttpsServer(fs::path root, const fs::path& cert, const fs::path& key)
        : root_(std::move(root)) {
        set_routes(nlohmann::json::object());
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string script = CT_SOURCE_DIR "/tests/support/canned_https_server.py";
        std::vector<std::string> args = {"python3", script, root_.string(), cert.string(),
                                         key.string()};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            throw std::runtime_error("cannot start python3");
        }
        // The server prints its two ports once it listens; a loaded machine may take a while to
        // start Python, so the wait only catches a server that never comes up.
        std::string line;
        pollfd p{out[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && poll(&p, 1, 60'000) > 0) {
            char buf[64];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            line.append(buf, static_cast<std::size_t>(n));
        }
        close(out[0]);
        int https = 0, plain = 0;
        std::istringstream(line) >> https >> plain;
        port_ = static_cast<std::uint16_t>(https);
        plain_port_ = static_cast<std::uint16_t>(plain);
        if (port_ == 0 || plain_port_ == 0) {
            stop();
            throw std::runtime_error("the test server did not start");
        }
    }
    ~CannedHttpsServer() { stop(); }
    CannedHttpsServer(const CannedHttpsServer&) = delete;
    CannedHttpsServer& operator=(const CannedHttpsServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The same routes without TLS.
    std::string plain_url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(plain_port_) + path;
    }

    void set_routes(const nlohmann::json& routes) const {
        const fs::path tmp = root_ / "routes.json.tmp";
        write_text(tmp, routes.dump());
        fs::rename(tmp, root_ / "routes.json");
    }

    // Requests received so far, oldest first: {"path": ..., "headers": {...}, "scheme": ...}.
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> out;
        std::istringstream lines(read_text(root_ / "requests.jsonl"));
        for (std::string line; std::getline(lines, line);)
            out.push_back(nlohmann::json::parse(line));
        return out;
    }
    std::vector<std::string> request_paths() const {
        std::vector<std::string> out;
        for (const auto& r : requests())
            out.push_back(r.at("path").get<std::string>());
        return out;
    }
    void clear_requests() const { write_text(root_ / "requests.jsonl", ""); }

private:
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    fs::path root_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    std::uint16_t plain_port_ = 0;
};

// A port of 127.0.0.1 that takes connections (the kernel completes them) but never reads or
// writes a byte: a TLS client waits there for ever for the server's first message.
class SilentListener {
public:
    SilentListener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(fd_, 16) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot open a silent listener");
        port_ = ntohs(addr.sin_port);
    }
    ~SilentListener() { close(fd_); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace ct_test
