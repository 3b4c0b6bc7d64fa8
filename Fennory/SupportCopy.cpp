/*
 * Fills a complete set of support texts in English or Simplified Chinese. The language comes from
 * the caller or else from the process environment, is reduced to one of two table names, and then
 * every text is looked up by its English wording. The tables hold no state that changes, but the
 * environment is read again on each call without a language.
 */
#include "Fennory/SupportCopy.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>

namespace fennory {

namespace {

// The Simplified Chinese texts of the built-in copy. The English texts are the keys themselves.
const std::map<std::string_view, std::string_view>& simplifiedChineseSupportTexts() {
    // Built once on first use and kept for the life of the process. The views point at string
    // literals, so they stay valid. A key must match the wording used in builtIn() character for
    // character; otherwise that text appears in English.
    static const std::map<std::string_view, std::string_view> table{
        {"Support", "支持"},
        {"Version", "版本"},
        {"Unknown", "未知"},
        {"Rate %@", "为 %@ 评分"},
        {"Share feedback on the App Store", "在 App Store 分享反馈"},
        {"Contact Support", "联系支持"},
        {"Get help with the app", "获取应用帮助"},
        {"Support Website", "支持网站"},
        {"Get help on our website", "在我们的网站上获取帮助"},
        {"Privacy Policy", "隐私政策"},
        {"Read how we handle your data", "了解我们如何处理你的数据"},
        {"Terms of Use", "使用条款"},
        {"View the terms of use", "查看使用条款"},
        {"Website", "网站"},
        {"Visit our website", "访问我们的网站"},
        {"Support for %@", "%@ 支持"},
        {"Please describe the issue above this line.", "请在此行上方描述你遇到的问题。"},
        {"App", "应用"},
        {"Build", "构建版本"},
        {"System", "系统"},
        {"Kernel", "内核"},
        {"Device", "设备"},
        {"Unable to Open", "无法打开"},
        {"The system could not open this link. Please try again or use another support option.",
         "系统无法打开此链接。请重试，或使用其他支持方式。"},
        {"Copy Email Address", "复制电子邮件地址"},
        {"Copy Support Details", "复制支持信息"},
        {"Open Support Website", "打开支持网站"},
        {"Close", "关闭"},
        {"Copied", "已复制"},
    };
    return table;
}

// Changes only A to Z and leaves other bytes alone, so the result does not depend on the process's
// locale.
std::string lowerASCIICopy(std::string text) {
    std::ranges::transform(text, text.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

// The one "%@" of a built-in text, filled with the argument as it is.
std::string filledWith(std::string text, std::string_view argument) {
    // Replaces just the first marker and does not look at the result again, so an application name
    // that itself contains "%@" is kept whole. With the name "Notes", "Rate %@" becomes "Rate
    // Notes".
    if (const auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, argument);
    return text;
}

}  // namespace

std::string SupportCopy::builtInTableLanguage(std::string_view tag) {
    std::string normal(tag);
    // Locale names use underscores and language tags use hyphens, so both are brought to one
    // lower-case form before comparing: "zh_CN" becomes "zh-cn" and "ZH-Hans-HK" becomes
    // "zh-hans-hk", and both select the Chinese table.
    std::ranges::replace(normal, '_', '-');
    normal = lowerASCIICopy(std::move(normal));
    // The hyphen in the prefix test keeps a longer subtag that merely begins with "hans" from
    // matching. Tags such as "zh-TW" and "zh-Hant" match nothing here and get English.
    if (normal == "zh" || normal == "zh-cn" || normal == "zh-sg" || normal == "zh-hans" ||
        normal.starts_with("zh-hans-"))
        return "zh-Hans";
    return "en";
}

std::vector<std::string> SupportCopy::processPreferredLanguages() {
    std::vector<std::string> languages;
    const auto add = [&languages](std::string_view entry) {
        // Cuts at the first dot or at sign: "zh_CN.UTF-8" gives "zh_CN", and "C.UTF-8" gives "C",
        // which is then dropped because it names no language. Without either sign the whole entry
        // is kept.
        entry = entry.substr(0, entry.find_first_of(".@"));
        if (!entry.empty() && entry != "C" && entry != "POSIX") languages.emplace_back(entry);
    };
    if (const char* list = std::getenv("LANGUAGE")) {
        std::string_view rest(list);
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            add(rest.substr(0, colon));
            // After the last entry the rest becomes empty, which ends the loop. Empty entries
            // between two colons are ignored by add.
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    // Only the first of these variables that is set and not empty counts, even when add drops its
    // value: with LC_ALL as "C", LANG is not consulted. LANGUAGE "zh_CN:en" and LANG "en_US.UTF-8"
    // give zh_CN, en, en_US; repeats are not removed.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(name); value && *value) {
            add(value);
            break;
        }
    }
    return languages;
}

SupportCopy SupportCopy::builtIn(std::string_view appName, std::optional<std::string_view> language) {
    std::string tag;
    if (language) {
        tag = *language;
    } else {
        const auto preferred = processPreferredLanguages();
        // Only the first preference matters: "ja:zh_CN" gives English, not Chinese.
        tag = preferred.empty() ? "en" : preferred.front();
    }
    const bool chinese = builtInTableLanguage(tag) == "zh-Hans";
    const auto text = [chinese](std::string_view key) {
        if (chinese) {
            const auto& table = simplifiedChineseSupportTexts();
            // A key missing from the table falls through to its English wording, so a text is
            // never left blank for want of a translation.
            if (const auto found = table.find(key); found != table.end()) return std::string(found->second);
        }
        return std::string(key);
    };
    const auto row = [&text](std::string_view title, std::string_view subtitle) {
        return Row{text(title), text(subtitle)};
    };
    SupportCopy copy;
    copy.sectionTitle = text("Support");
    copy.versionTitle = text("Version");
    copy.unknownVersion = text("Unknown");
    // The text is translated before the name goes in, because the table's key contains the marker
    // and Chinese puts the name in a different place.
    copy.rate = Row{filledWith(text("Rate %@"), appName), text("Share feedback on the App Store")};
    copy.contact = row("Contact Support", "Get help with the app");
    copy.contactWebsite = row("Support Website", "Get help on our website");
    copy.privacy = row("Privacy Policy", "Read how we handle your data");
    copy.terms = row("Terms of Use", "View the terms of use");
    copy.website = row("Website", "Visit our website");
    copy.mail = Mail{
        .subject = filledWith(text("Support for %@"), appName),
        .prompt = text("Please describe the issue above this line."),
        .appLabel = text("App"),
        .versionLabel = text("Version"),
        .buildLabel = text("Build"),
        .systemLabel = text("System"),
        .kernelLabel = text("Kernel"),
        .deviceLabel = text("Device"),
    };
    copy.failure = Failure{
        .title = text("Unable to Open"),
        .message =
            text("The system could not open this link. Please try again or use another support option."),
        .copyEmail = text("Copy Email Address"),
        .copyDiagnostics = text("Copy Support Details"),
        .contactWebsite = text("Open Support Website"),
        .close = text("Close"),
        .copied = text("Copied"),
    };
    return copy;
}

}  // namespace fennory
