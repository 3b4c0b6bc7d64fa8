#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fennory {

// Facts about the running system that go into a support e-mail. Each is absent when it could not
// be read, never guessed.
struct SupportDiagnostics {
    struct Field {
        std::string label{};
        std::string value{};

        bool operator==(const Field&) const = default;
    };

    // The distribution as its users know it (PRETTY_NAME of os-release, else NAME).
    std::optional<std::string> systemName{};
    // VERSION_ID of os-release.
    std::optional<std::string> systemVersion{};
    // The kernel release ("6.1.0-13-amd64").
    std::optional<std::string> kernelRelease{};
    // The vendor and the product name of the machine, from its firmware tables.
    std::optional<std::string> deviceModel{};
    // Extra lines, in the order given.
    std::vector<Field> additionalFields{};

    // The running system's facts.
    static SupportDiagnostics current(std::vector<Field> additionalFields = {});
    // The facts as the files below `root` tell them: etc/os-release (else usr/lib/os-release),
    // proc/sys/kernel/osrelease and sys/class/dmi/id/{sys_vendor,product_name}. Only for the real
    // root is the kernel asked directly when its file cannot be read.
    static SupportDiagnostics read(const std::filesystem::path& root,
                                   std::vector<Field> additionalFields = {});

    bool operator==(const SupportDiagnostics&) const = default;
};

}  // namespace fennory
