#pragma once

#include <string>

namespace testsupport {

// The processor model, logical CPU count and kernel, for benchmark reports.
std::string machineDescription();

}  // namespace testsupport
