#pragma once

namespace glimmory {

// The trailing mark of a support row: a chevron, an outward arrow, or nothing.
enum class SupportRowAccessory { forward, external, none };

}  // namespace glimmory
