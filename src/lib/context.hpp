// The application context the program is built with, and the thread that builds it at start.
#pragma once

#include "framework/assets.hpp"
#include "framework/context.hpp"

namespace ct::run {

// Builds the whole context from the built-in configuration and the asset table. Reads no file
// and no environment variable; a configuration that does not hold together (a version text that
// is no semantic version) is a fatal error.
fw::Context make_context(fw::AssetTable assets);

inline constexpr std::size_t context_thread_stack = 8 * 1024 * 1024;

// Runs `make_context` on a thread of its own with an 8 MiB stack and waits for it. A thread that
// cannot be started is a fatal error.
fw::Context build_context(fw::AssetTable assets);

} // namespace ct::run
