/*
 * Keeps one type-erased shared value per type behind a mutex: manage stores a value once, and get
 * looks it up, aborting when the value is required but absent.
 */
#include "framework/detail/state.hpp"

#include <cstdio>
#include <cstdlib>

namespace fw::detail {

bool ManagedState::manage(std::type_index type, std::shared_ptr<void> value) {
    std::lock_guard lock(mutex_);
    // emplace leaves an existing entry untouched and reports false through .second.
    return values_.emplace(type, std::move(value)).second;
}

void* ManagedState::get(std::type_index type, bool required) const {
    std::lock_guard lock(mutex_);
    if (auto it = values_.find(type); it != values_.end())
        return it->second.get();
    if (required) {
        std::fprintf(stderr, "state() called for a type that is not managed: %s\n", type.name());
        std::fflush(stderr);
        std::abort();
    }
    return nullptr;
}

} // namespace fw::detail
