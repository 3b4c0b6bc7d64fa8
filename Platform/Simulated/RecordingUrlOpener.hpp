#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/UrlOpener.hpp"

namespace platform {

// Records every address and file it is asked to open; the addresses a test marks as handled
// report success, every other one failure. Files always open.
class RecordingUrlOpener final : public UrlOpener {
public:
    bool openUrl(std::string_view address) override {
        opened.emplace_back(address);
        return handledAddresses.contains(std::string(address));
    }
    bool openFile(const std::filesystem::path& file) override {
        opened.push_back(file.string());
        return true;
    }

    std::set<std::string> handledAddresses;
    std::vector<std::string> opened;
};

}  // namespace platform
