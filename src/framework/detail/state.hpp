// Managed state: one value per type, alive as long as the application.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace fw::detail {

class ManagedState {
public:
    // False (and nothing changes) when the type is managed already.
    bool manage(std::type_index type, std::shared_ptr<void> value);
    // The value of a type; when there is none: null, or, when `required`, a fatal error.
    void* get(std::type_index type, bool required) const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

} // namespace fw::detail
