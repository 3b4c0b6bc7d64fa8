#pragma once

namespace fennory {

// How performing a support action ended: the system took the URL, refused it, or no URL could be
// formed so nothing was handed to the system.
enum class SupportActionResult { accepted, rejected, invalid };

}  // namespace fennory
