#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/AccessibilityTree.hpp"

// How the accessibility bus's replies read in the adapters' terms: errors, roles, states, actions
// and object references.
namespace platform::atspiwire {

// Why a question went unanswered. `optionalInterface`: the object may simply not offer the
// interface asked about.
AccessibilityError classify(int result, const sd_bus_error& error, bool optionalInterface);
// The role's name as the adapters know it ("AXWindow", "AXButton", ...).
std::string roleName(std::uint32_t role);
bool isDialogRole(std::uint32_t role);
bool hasState(const std::uint32_t (&states)[2], int state);
// Actions that press what they sit on, whatever each browser calls them.
bool isPressAction(std::string_view name);
// One "(so)" object reference; false at the end of the list or on a malformed one.
bool readObject(sd_bus_message* message, AccessibleObject& object);
AccessibilityResult<std::vector<AccessibleObject>> readObjects(sd_bus_message* message);

}  // namespace platform::atspiwire
