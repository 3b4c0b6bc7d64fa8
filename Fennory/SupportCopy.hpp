#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fennory {

// Every text of a support section, already in the user's language; views show them verbatim.
struct SupportCopy {
    struct Row {
        std::string title{};
        // The label's second line.
        std::optional<std::string> subtitle{};

        bool operator==(const Row&) const = default;
    };

    // The labels of the support e-mail's details.
    struct Mail {
        std::string subject{};
        std::string prompt{};
        std::string appLabel{};
        std::string versionLabel{};
        std::string buildLabel{};
        std::string systemLabel{};
        std::string kernelLabel{};
        std::string deviceLabel{};

        bool operator==(const Mail&) const = default;
    };

    // What is shown when the system cannot open a link or an e-mail.
    struct Failure {
        std::string title{};
        std::string message{};
        std::string copyEmail{};
        std::string copyDiagnostics{};
        std::string contactWebsite{};
        std::string close{};
        std::string copied{};

        bool operator==(const Failure&) const = default;
    };

    std::string sectionTitle{};
    std::string versionTitle{};
    std::string unknownVersion{};
    Row rate{};
    Row contact{};
    Row contactWebsite{};
    Row privacy{};
    Row terms{};
    Row website{};
    Mail mail{};
    Failure failure{};

    // The library's own texts for a host that brings none: Simplified Chinese for Chinese tags
    // that are not Traditional, English otherwise. Without a language, the process's first
    // preferred language decides. `appName` is put into the rate title and the mail subject as it
    // is.
    static SupportCopy builtIn(std::string_view appName,
                               std::optional<std::string_view> language = std::nullopt);
    // The table language that a language tag ("zh_CN", "ZH-Hans-HK", "ja") is given: "zh-Hans" or "en".
    static std::string builtInTableLanguage(std::string_view tag);
    // The process's preferred interface languages, most wanted first (LANGUAGE, LC_ALL,
    // LC_MESSAGES, LANG), without encodings or modifiers.
    static std::vector<std::string> processPreferredLanguages();

    bool operator==(const SupportCopy&) const = default;
};

}  // namespace fennory
