#include "framework/gtk/gtk_children.hpp"

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fw::gtk {

namespace {

// A process as /proc shows it; its start time tells it from a later process given its pid.
struct Process {
    pid_t pid = 0;
    pid_t parent = 0;
    unsigned long long started = 0;
    bool operator==(const Process& other) const {
        return pid == other.pid && started == other.started;
    }
};

// /proc/<pid>/stat: "pid (comm) state ppid ..."; comm may hold blanks and parentheses, so the
// fields are read after its last ')'. The start time is the 22nd field.
bool read_process(pid_t pid, Process& out) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    char state = 0;
    int parent = 0;
    unsigned long long started = 0;
    if (std::sscanf(
            text.c_str() + close + 1,
            " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
            &state, &parent, &started) != 3)
        return false;
    out = Process{pid, static_cast<pid_t>(parent), started};
    return true;
}

std::vector<Process> all_processes() {
    std::vector<Process> out;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return out;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        Process process;
        if (end != entry->d_name && *end == '\0' && pid > 0 &&
            read_process(static_cast<pid_t>(pid), process))
            out.push_back(process);
    }
    ::closedir(proc);
    return out;
}

// Every process below this one now: its children, theirs, and so on.
std::vector<Process> descendants() {
    const std::vector<Process> all = all_processes();
    std::vector<Process> out;
    std::vector<pid_t> parents{::getpid()};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        for (const Process& process : all) {
            if (process.parent == parent) {
                out.push_back(process);
                parents.push_back(process.pid);
            }
        }
    }
    return out;
}

bool exists(const Process& process) {
    Process now;
    return read_process(process.pid, now) && now.started == process.started;
}

// Reaps this process's children that have ended (GLib's child watches may have reaped some
// already) and answers those that are left, running or defunct.
std::vector<Process> reap_children() {
    std::vector<Process> left;
    for (const Process& process : all_processes()) {
        if (process.parent != ::getpid())
            continue;
        int status = 0;
        const pid_t got = ::waitpid(process.pid, &status, WNOHANG);
        if (got != process.pid && !(got < 0 && errno == ECHILD))
            left.push_back(process);
    }
    return left;
}

} // namespace

void end_children(std::chrono::milliseconds grace) {
    // The processes below the children (a sandbox's own processes) end with them. One whose
    // parent ends first would be handed to the system's first process, which may never reap
    // it: while they end, this process takes such orphans in (as a subreaper) and reaps them
    // itself, so that nothing of this image is left, running or defunct, once the next one
    // runs. The next image does not keep the role.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    struct Unset {
        ~Unset() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } unset;
    std::vector<Process> tree = descendants();
    for (const Process& process : tree)
        if (process.parent == ::getpid())
            ::kill(process.pid, SIGTERM);
    const auto start = std::chrono::steady_clock::now();
    bool killed = false;
    while (true) {
        std::vector<Process> left = reap_children();
        std::erase_if(tree, [](const Process& process) { return !exists(process); });
        for (const Process& process : tree)
            if (std::find(left.begin(), left.end(), process) == left.end())
                left.push_back(process);
        if (left.empty())
            return;
        const auto waited = std::chrono::steady_clock::now() - start;
        if (!killed && waited >= grace) {
            for (const Process& process : left)
                ::kill(process.pid, SIGKILL);
            killed = true;
        }
        // Past twice the grace, what is left is not this process's to wait for any longer: a
        // process that its new parent has not reaped yet, or one that cannot end at all.
        if (killed && waited >= 2 * grace)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace fw::gtk
