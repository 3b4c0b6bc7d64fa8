// Every text key the application's code names must have a text in every interface language;
// otherwise the user (or the phone) is shown the bare key.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "Orvantis/Adapters/YoukuPlaybackAccess.hpp"
#include "Orvantis/AppleTV/AppleTVRemoteStatus.hpp"
#include "Orvantis/Bluetooth/BLEDevice.hpp"
#include "Orvantis/Localization/AppLanguage.hpp"
#include "Orvantis/Localization/StringCatalog.hpp"
#include "Support/Rig.hpp"

namespace {

using namespace orvanta;

std::filesystem::path applicationSources() {
    return testsupport::fixturesFolder().parent_path().parent_path() / "Orvantis";
}

// The first words of the dotted names that are texts: those of the English table, and a few the
// code uses for texts of its own.
std::set<std::string> textKeyNamespaces(const StringCatalog::Table& english) {
    std::set<std::string> spaces{"appletv", "bluetooth", "keepAwake", "media", "pairing", "prefs", "status"};
    for (const auto& [key, text] : english) spaces.insert(key.substr(0, key.find('.')));
    return spaces;
}

// Every string literal of the sources that has the shape of a text key ("pairing.title"), or of
// the start of one that the code completes ("appletv.status."), with where it was found.
std::map<std::string, std::string> keyLiteralsInSources(const std::set<std::string>& namespaces) {
    static const std::regex literal(R"re("((?:[a-zA-Z][A-Za-z0-9_]*\.)+[A-Za-z0-9_]*)")re");
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(applicationSources())) {
        const auto extension = entry.path().extension();
        if (extension != ".cpp" && extension != ".hpp") continue;
        std::ifstream file(entry.path());
        std::string line;
        for (int number = 1; std::getline(file, line); ++number) {
            for (std::sregex_iterator match(line.begin(), line.end(), literal), end; match != end; ++match) {
                const std::string key = (*match)[1];
                if (!namespaces.contains(key.substr(0, key.find('.')))) continue;
                found.emplace(key, entry.path().filename().string() + ":" + std::to_string(number));
            }
        }
    }
    return found;
}

// The keys that code builds from a literal start and a value.
std::map<std::string, std::vector<std::string>> completedKeys() {
    std::vector<std::string> statuses;
    for (const auto* name : {"disabled", "starting", "ready", "connected", "remoteDisabled", "permission",
                             "sleeping", "network", "failed"}) {
        const auto status = appleTVRemoteStatusFromString(name);
        EXPECT_TRUE(status) << name;
        if (status) statuses.push_back(localizedStatusKey(*status));
    }
    std::vector<std::string> permissions;
    for (const auto* facility : {"display", "accessibilityBus", "audio"}) {
        permissions.push_back(std::string("prefs.permissions.") + facility + ".title");
        permissions.push_back(std::string("prefs.permissions.") + facility + ".missing");
    }
    return {{"appletv.status.", statuses}, {"prefs.permissions.", permissions}};
}

TEST(StringTables, EveryKeyTheCodeNamesHasATextInEveryLanguage) {
    const auto& catalog = StringCatalog::builtIn();
    const auto* english = catalog.table("en");
    ASSERT_NE(english, nullptr);
    ASSERT_TRUE(std::filesystem::is_directory(applicationSources())) << applicationSources();

    // Names that look like text keys but are stored settings.
    const std::set<std::string> settingNames{std::string(YoukuPlaybackAccess::enabledKey),
                                             std::string(YoukuPlaybackAccess::bookmarkKey)};
    const auto completed = completedKeys();
    std::map<std::string, std::string> keys;
    for (const auto& [key, where] : keyLiteralsInSources(textKeyNamespaces(*english))) {
        if (settingNames.contains(key)) continue;
        if (!key.ends_with('.')) {
            keys.emplace(key, where);
            continue;
        }
        if (!completed.contains(key))
            ADD_FAILURE() << "\"" << key << "\" (" << where << ") starts keys this test cannot complete";
    }
    for (const auto& [start, family] : completed)
        for (const auto& key : family) keys.emplace(key, "completed from \"" + start + "\"");
    for (int level = 0; level <= 4; ++level)
        keys.emplace(std::string(BLEDevice::signalLevelTextKey(level)), "signal level");
    // The scan must have found the texts of the command refusals and of the menu, or it looks
    // in the wrong place.
    ASSERT_TRUE(keys.contains("media.no_system_source"));
    ASSERT_TRUE(keys.contains("menu.quit"));

    for (const auto language : availableInterfaceLanguages) {
        const auto* table = catalog.table(code(language));
        ASSERT_NE(table, nullptr) << code(language);
        for (const auto& [key, where] : keys)
            EXPECT_TRUE(table->contains(key))
                << code(language) << " has no text for " << key << " (" << where << ")";
    }
}

// German texts address the user one way throughout: formally, as the desktop's own German does
// (GTK, GLib, the keyring). A text that says "du" beside one that says "Sie" reads as careless.
TEST(StringTables, GermanAddressesTheUserFormallyThroughout) {
    const auto* german = StringCatalog::builtIn().table("de");
    ASSERT_NE(german, nullptr);
    // The pronouns of the informal address, and the informal imperatives our texts would use.
    const std::set<std::string> informal{
        "du",    "Du",     "dich",   "Dich",     "dir",        "Dir",      "dein",     "Dein",
        "deine", "Deine",  "deinen", "deinem",   "deiner",     "deines",   "Deine",    "Öffne",
        "öffne", "Wähle",  "wähle",  "Versuche", "versuche",   "Verbinde", "verbinde", "Gib",
        "gib",   "Wische", "tippe",  "Tippe",    "beschreibe", "erreiche", "Beende",   "beende"};
    int formal = 0;
    for (const auto& [key, text] : *german) {
        std::string word;
        const auto check = [&] {
            if (informal.contains(word)) ADD_FAILURE() << key << " says \"" << word << "\": " << text;
            if (word == "Sie" || word == "Ihr" || word == "Ihre" || word == "Ihren" || word == "Ihrem")
                ++formal;
            word.clear();
        };
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x80 || std::isalpha(byte)) {
                word += c;
            } else {
                check();
            }
        }
        check();
    }
    EXPECT_GT(formal, 0) << "the scan reads the texts";
}

// A text that tells the user to choose a button names the button as it reads in that language:
// "Choose Pair" beside a button that says "Pair an iPhone…" sends the user looking for another.
TEST(StringTables, TextsThatNameAButtonQuoteItsOwnTitle) {
    struct NamedButton {
        const char* text;
        const char* button;
    };
    const NamedButton named[]{
        {"appletv.devices.empty", "appletv.pair"},
        {"prefs.general.nextStep.pair", "menu.pairing.showQRCode"},
        {"prefs.general.nextStep.enableRemote", "prefs.general.remoteControl.description"}};
    for (const auto language : availableInterfaceLanguages) {
        const auto* table = StringCatalog::builtIn().table(code(language));
        ASSERT_NE(table, nullptr) << code(language);
        for (const auto& [text, button] : named) {
            ASSERT_TRUE(table->contains(text) && table->contains(button)) << code(language) << " " << text;
            EXPECT_NE(table->at(text).find(table->at(button)), std::string::npos)
                << code(language) << ": " << text << " does not name \"" << table->at(button) << "\"";
        }
    }
}

}  // namespace
