#pragma once

#include <memory>

#include "Platform/ApplicationWindows.hpp"
#include "Platform/Linux/AtspiAccessibleText.hpp"

namespace platform {

// The windows of a process as AT-SPI lists them: the application's children, "frame" being the
// standard window role. Permission means the accessibility bus answers with accessibility on.
class AtspiApplicationWindows final : public ApplicationWindows {
public:
    explicit AtspiApplicationWindows(std::shared_ptr<AtspiAccessibleText> service);
    std::expected<std::vector<ApplicationWindow>, ApplicationWindowsError> windows(
        std::int32_t pid, std::size_t limit) override;

private:
    std::shared_ptr<AtspiAccessibleText> service_;
};

}  // namespace platform
