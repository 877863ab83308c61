// The processes that the program started and that must not outlive its image: before a restart
// replaces the program with a new executable in the same process, the web engine's helpers (web
// and network processes, their bubblewrap sandboxes and D-Bus proxies) are ended and reaped.
// The new image knows nothing of them: left alone, they would lose their connections at the
// exec and stay behind as zombies that nobody waits for, or run on beside the new program.
#pragma once

#include <chrono>

namespace fw::gtk {

// Asks every child process of this one to end (SIGTERM), waits until each has ended and is
// reaped and the processes below them have ended too, and kills (SIGKILL) those still there
// after `grace`. Returns once none of them is left, running or defunct (or, for the processes
// below the children, which others reap, after twice `grace`). Call it from the main thread,
// with nothing left to start a process, just before the exec.
void end_children(std::chrono::milliseconds grace);

} // namespace fw::gtk
