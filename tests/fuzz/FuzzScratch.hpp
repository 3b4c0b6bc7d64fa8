#pragma once

// A private folder for targets whose decoder reads files: made once per process, emptied before
// each input so every run starts from the same state, and removed when the process ends.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <system_error>

namespace fuzzing {

class FuzzScratch {
public:
    static const std::filesystem::path& folder() {
        static const FuzzScratch scratch;
        return scratch.folder_;
    }

    // An empty folder below the scratch folder.
    static std::filesystem::path fresh(const std::string& name) {
        const auto path = folder() / name;
        std::error_code error;
        std::filesystem::remove_all(path, error);
        std::filesystem::create_directories(path, error);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, error);
        return path;
    }

    static void write(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
        std::error_code error;
        std::filesystem::create_directories(file.parent_path(), error);
        {
            std::ofstream stream(file, std::ios::binary | std::ios::trunc);
            stream.write(reinterpret_cast<const char*>(bytes.data()),
                         static_cast<std::streamsize>(bytes.size()));
        }
        std::filesystem::permissions(
            file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, error);
    }

private:
    FuzzScratch() {
        const char* temporary = std::getenv("TMPDIR");
        std::string pattern =
            std::string(temporary && *temporary ? temporary : "/tmp") + "/orvanta-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        folder_ = pattern;
    }
    ~FuzzScratch() {
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }

    std::filesystem::path folder_;
};

}  // namespace fuzzing
