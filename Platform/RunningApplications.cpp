#include "Platform/RunningApplications.hpp"

namespace platform {

RunningApplications::~RunningApplications() = default;

}  // namespace platform
