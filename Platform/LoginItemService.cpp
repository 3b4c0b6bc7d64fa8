/*
 * Anchors the interface's virtual destructor in this one translation unit.
 */
#include "Platform/LoginItemService.hpp"

namespace platform {

LoginItemService::~LoginItemService() = default;

}  // namespace platform
