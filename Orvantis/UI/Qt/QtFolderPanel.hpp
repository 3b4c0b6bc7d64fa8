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

// Where the dialog opens for `wanted`: that folder, else the nearest folder above it that exists,
// else `home`; never the program's working folder, which means nothing to the user.
std::filesystem::path folderPanelStart(const std::filesystem::path& wanted,
                                       const std::filesystem::path& home);

std::function<void(const std::filesystem::path& start,
                   std::function<void(std::optional<std::filesystem::path>)> answer)>
makeQtFolderPanel(base::MainLoop& loop, QtFolderPanelTexts texts);

}  // namespace orvanta
