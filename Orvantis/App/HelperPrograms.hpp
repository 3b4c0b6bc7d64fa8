#pragma once

#include <filesystem>
#include <string_view>

namespace orvanta {

// Where the application finds the helper programs it runs. Installed, they live in their own
// folder, reached from the program's folder by `installedFolderFromProgram` (for example
// "../libexec/orvanta"); a program run from the build tree has them beside itself.
class HelperPrograms {
public:
    // For the running program.
    static HelperPrograms ofRunningProgram();

    HelperPrograms(std::filesystem::path program, std::filesystem::path installedFolderFromProgram);

    // The helper's path: in the installed folder when it is there, else beside the program. Empty
    // when the running program's location is unknown.
    std::filesystem::path path(std::string_view name) const;

private:
    std::filesystem::path program_;
    std::filesystem::path installedFolderFromProgram_;
};

}  // namespace orvanta
