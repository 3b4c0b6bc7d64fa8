#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "Base/MainLoop.hpp"

namespace orvanta {

// A folder dialog of the desktop, shown on the GUI thread; the answer (none when cancelled)
// reaches the main loop. Title, message and button text are asked for when it opens.
struct QtFolderPanelTexts {
    std::function<std::string()> title;
    std::function<std::string()> message;
    std::function<std::string()> prompt;
};

std::function<void(const std::filesystem::path& start,
                   std::function<void(std::optional<std::filesystem::path>)> answer)>
makeQtFolderPanel(base::MainLoop& loop, QtFolderPanelTexts texts);

}  // namespace orvanta
