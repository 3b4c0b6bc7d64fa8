/*
 * Finds a helper program's path from the location of the running executable, preferring the
 * installed helper folder and falling back to the executable's own.
 */
#include "Orvantis/App/HelperPrograms.hpp"

#ifndef ORVANTA_HELPER_FOLDER_FROM_PROGRAM
#define ORVANTA_HELPER_FOLDER_FROM_PROGRAM "../libexec/orvanta"
#endif

namespace orvanta {

HelperPrograms HelperPrograms::ofRunningProgram() {
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    return HelperPrograms(error ? std::filesystem::path() : std::move(program),
                          ORVANTA_HELPER_FOLDER_FROM_PROGRAM);
}

HelperPrograms::HelperPrograms(std::filesystem::path program,
                               std::filesystem::path installedFolderFromProgram)
    : program_(std::move(program)), installedFolderFromProgram_(std::move(installedFolderFromProgram)) {}

std::filesystem::path HelperPrograms::path(std::string_view name) const {
    if (program_.empty() || !program_.is_absolute()) return {};
    const auto folder = program_.parent_path();
    // With the program at /usr/bin/x and "../libexec/orvanta" as the folder, helper h becomes
    // /usr/libexec/orvanta/h.
    auto installed = (folder / installedFolderFromProgram_ / name).lexically_normal();
    std::error_code error;
    // A check that fails counts as not there. The fallback below is not checked, so its path may
    // name nothing.
    if (std::filesystem::exists(installed, error)) return installed;
    return folder / name;
}

}  // namespace orvanta
