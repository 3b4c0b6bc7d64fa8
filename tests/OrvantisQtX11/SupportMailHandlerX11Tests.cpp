// The support e-mail's road for real: a click on the About page's kind of button hands the
// prepared "mailto" link to the desktop's URL opener, which starts the mail handler registered
// for x-scheme-handler/mailto; here a handler in a private XDG data folder that records the URL it
// was given. Through the desktop portal (a stand-in on a private bus), the user's answer to the
// portal's own chooser decides whether the copy sheet follows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "Fennory/SupportContent.hpp"
#include "Glimmory/SupportActionButton.hpp"
#include "Platform/Linux/XdgUrlOpener.hpp"
#include "Support/Rig.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "XcbArguments.hpp"

namespace {

// Sets an environment variable for the life of the object, then puts back what was there.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    ~ScopedVariable() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

void writeMailHandlerFile(const std::filesystem::path& file, const std::string& content,
                          bool executable = false) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << content;
    if (executable)
        std::filesystem::permissions(file, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
}

// What the About page's support row is made from: the address to write to and the built-in texts.
fennory::SupportContent aboutSupportContent() {
    fennory::SupportContent content;
    content.identity = fennory::AppIdentity("Orvantis", "0.1.0", "b5b3bb1");
    content.copy = fennory::SupportCopy::builtIn("Orvantis", "en");
    content.links.email = "support@velmark.org";
    return content;
}

TEST(SupportMailOnX11, TheSupportMailReachesTheRegisteredMailHandler) {
    testsupport::Rig rig("x-session.sh", {"--no-wm"});
    ORVANTA_REQUIRE_RIG(rig);
    testsupport::TemporaryDirectory home;
    const auto data = home.path() / "data";
    const auto config = home.path() / "config";
    const auto received = home.path() / "received";
    writeMailHandlerFile(home.path() / "record-mail",
                         "#!/bin/sh\nprintf '%s' \"$1\" > \"" + received.string() + ".part\" && mv \"" +
                             received.string() + ".part\" \"" + received.string() + "\"\n",
                         true);
    writeMailHandlerFile(data / "applications/orvanta-test-mail.desktop",
                         "[Desktop Entry]\nType=Application\nName=Recording mail client\nExec=" +
                             (home.path() / "record-mail").string() +
                             " %u\nMimeType=x-scheme-handler/mailto;\nNoDisplay=true\n");
    writeMailHandlerFile(config / "mimeapps.list",
                         "[Default Applications]\nx-scheme-handler/mailto=orvanta-test-mail.desktop\n");
    // Only the private folders are asked, never the desktop this test runs in.
    ScopedVariable dataHome("XDG_DATA_HOME", data.string());
    ScopedVariable dataDirs("XDG_DATA_DIRS", data.string());
    ScopedVariable configHome("XDG_CONFIG_HOME", config.string());
    ScopedVariable configDirs("XDG_CONFIG_DIRS", config.string());
    ScopedVariable desktop("XDG_CURRENT_DESKTOP", std::nullopt);
    ScopedVariable session("DESKTOP_SESSION", std::nullopt);
    ScopedVariable bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string());
    ScopedVariable browser("BROWSER", std::nullopt);
    ScopedVariable display("DISPLAY", rig.value("DISPLAY"));

    qttest::XcbArguments arguments(rig.value("DISPLAY"));
    QApplication application(arguments.argc, arguments.argv);
    auto content = aboutSupportContent();
    content.copy.mail.subject = "Hilfe & Fragen? für Orvantis";
    const auto draft = content.mailDraft(fennory::SupportDiagnostics::current());
    ASSERT_TRUE(draft);

    // As the application does: the desktop is asked on a thread of its own.
    std::thread opening;
    std::optional<fennory::SupportActionResult> result;
    glimmory::SupportActionButton button(
        fennory::SupportAction::email(*draft), content.copy, std::nullopt, 32, {},
        [&result](const fennory::SupportAction&, fennory::SupportActionResult outcome) { result = outcome; },
        new QLabel("support@velmark.org"));
    button.setOpener([&opening](std::string url, std::function<void(bool)> answer) {
        opening = std::thread([url = std::move(url), answer = std::move(answer)] {
            answer(platform::XdgUrlOpener().openUrl(url));
        });
    });
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    const bool arrived = QTest::qWaitFor([&] { return std::filesystem::exists(received); }, 20000);
    if (opening.joinable()) opening.join();
    ASSERT_TRUE(arrived) << "the mail handler was never started";
    std::stringstream url;
    url << std::ifstream(received).rdbuf();
    EXPECT_EQ(url.str(), draft->mailtoURL().value());
    EXPECT_NE(url.str().find("subject=Hilfe%20%26%20Fragen%3F%20f%C3%BCr%20Orvantis&body=%0A%0A"),
              std::string::npos);
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
    EXPECT_EQ(*result, fennory::SupportActionResult::accepted);
    EXPECT_EQ(button.mailFailureSheet(), nullptr);
}

// The portal takes the link and shows its chooser ("Open With…", "No Apps available"); the user
// deals with it long after the portal's usual answer time. Cancelling it leaves the e-mail with no
// mail program: the copy sheet offers the address. Choosing a program is the e-mail sent on.
TEST(SupportMailOnX11, AMailChooserCancelledInThePortalEndsInTheCopySheet) {
    testsupport::Rig rig("x-session.sh", {"--no-wm"});
    ORVANTA_REQUIRE_RIG(rig);
    qttest::XcbArguments arguments(rig.value("DISPLAY"));
    QApplication application(arguments.argc, arguments.argv);
    auto content = aboutSupportContent();
    const auto draft = content.mailDraft(fennory::SupportDiagnostics::current());
    ASSERT_TRUE(draft);

    struct Case {
        const char* response;
        fennory::SupportActionResult result;
    };
    const Case cases[] = {{"1", fennory::SupportActionResult::rejected},
                          {"0", fennory::SupportActionResult::accepted}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.response);
        testsupport::Rig bus("dbus-mock.sh", {"session", std::string("portal={\"response\": ") + c.response +
                                                             ", \"delayMs\": 1500}"});
        ORVANTA_REQUIRE_RIG(bus);
        // No program to fall back on: only the portal's answer counts.
        platform::XdgUrlOpener opener(
            {.portalBus = bus.value("BUS_ADDRESS"), .gio = "", .xdgOpen = "", .answerSeconds = 0.2});
        std::thread opening;
        std::optional<fennory::SupportActionResult> result;
        glimmory::SupportActionButton button(
            fennory::SupportAction::email(*draft), content.copy, std::nullopt, 32, {},
            [&result](const fennory::SupportAction&, fennory::SupportActionResult outcome) {
                result = outcome;
            },
            new QLabel("support@velmark.org"));
        button.setOpener([&opening, &opener](std::string url, std::function<void(bool)> answer) {
            opening = std::thread([&opener, url = std::move(url), answer = std::move(answer)] {
                opener.openUrlAwaitingChoice(url, answer);
            });
        });
        button.show();
        QTest::mouseClick(&button, Qt::LeftButton);
        const bool finished = QTest::qWaitFor([&] { return result.has_value(); }, 30000);
        if (opening.joinable()) opening.join();
        ASSERT_TRUE(finished) << "the click never ended";
        EXPECT_EQ(*result, c.result);
        EXPECT_EQ(button.mailFailureSheet() != nullptr, c.result == fennory::SupportActionResult::rejected);
    }
}

}  // namespace
