/*
 * Gives the interface its destructor and a lock query answering "cannot tell" unless overridden.
 */
#include "Platform/RunningApplications.hpp"

namespace platform {

RunningApplications::~RunningApplications() = default;

std::optional<bool> RunningApplications::holdsLock(std::int32_t, const std::filesystem::path&) const {
    return std::nullopt;
}

}  // namespace platform
