// Links handed to a desktop of the test's own: a handler registered in temporary XDG folders that
// records each address and keeps running like a browser, the real gio and xdg-open, and the
// desktop portal mocked on a private session bus.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>

#include "Platform/Linux/XdgUrlOpener.hpp"
#include "Support/BusCall.hpp"
#include "Support/Rig.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/UrlHandlerDesktop.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;

bool hasOpenerProgram(const std::string& program) {
    return !testsupport::commandOutput("command -v " + program).empty();
}

// Opens `address` and answers whether it was accepted and how long the call took.
std::pair<bool, std::chrono::duration<double>> timedUrlOpen(XdgUrlOpener& opener,
                                                            const std::string& address) {
    const auto start = std::chrono::steady_clock::now();
    const bool accepted = opener.openUrl(address);
    return {accepted, std::chrono::steady_clock::now() - start};
}

TEST(XdgUrlOpenerTests, TheHandlerStartedByGioOrXdgOpenKeepsRunningAfterTheCall) {
    struct Case {
        const char* way;
        XdgUrlOpener::Options options;
    };
    const Case cases[] = {
        {"gio", {.portalBus = "", .gio = "gio", .xdgOpen = ""}},
        {"xdg-open", {.portalBus = "", .gio = "", .xdgOpen = "xdg-open", .handOffSeconds = 1.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        if (!hasOpenerProgram(c.way)) {
            ADD_FAILURE() << c.way << " is not installed (run scripts/bootstrap)";
            continue;
        }
        testsupport::UrlHandlerDesktop own({"x-orvanta-test"});
        auto options = c.options;
        options.environment = own.environment();
        // xdg-open looks for the scheme's handler only where a display is named.
        options.environment.push_back("DISPLAY=:orvanta-test");
        XdgUrlOpener opener(options);
        const std::string address = std::string("x-orvanta-test://page/") + c.way + "?a=b&c=d";
        const auto [accepted, took] = timedUrlOpen(opener, address);
        EXPECT_TRUE(accepted);
        // The handler runs for a minute: the call returned without waiting for it.
        EXPECT_LT(took, 10s);
        EXPECT_EQ(own.waitForAddress(20s), address);
        const auto handlers = own.handlerProcesses();
        ASSERT_EQ(handlers.size(), 1u);
        EXPECT_TRUE(testsupport::UrlHandlerDesktop::isRunning(handlers.front()))
            << "the browser must outlive the request";
    }
}

// A stand-in for xdg-open that records its single argument and exits with the given status.
std::filesystem::path writeOpener(const std::filesystem::path& folder, int status) {
    const auto script = folder / "opener";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (folder / "argument").string()
                          << "\"\nexit " << status << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

std::string readArgument(const std::filesystem::path& folder) {
    std::stringstream text;
    text << std::ifstream(folder / "argument").rdbuf();
    return text.str();
}

XdgUrlOpener standInOpener(const std::filesystem::path& program) {
    return XdgUrlOpener({.portalBus = "", .gio = "", .xdgOpen = program.string()});
}

TEST(XdgUrlOpenerTests, AnAddressNoApplicationTakesIsRefused) {
    testsupport::UrlHandlerDesktop desktop({"x-orvanta-test"});
    testsupport::TemporaryDirectory folder;
    // gio finds no application and says so; xdg-open (standing in) has none either.
    XdgUrlOpener opener({.portalBus = "",
                         .gio = "gio",
                         .xdgOpen = writeOpener(folder.path(), 3).string(),
                         .environment = desktop.environment()});
    EXPECT_FALSE(opener.openUrl("x-orvanta-unhandled://nothing"));
    EXPECT_EQ(readArgument(folder.path()), "x-orvanta-unhandled://nothing") << "xdg-open is tried after gio";
    EXPECT_TRUE(desktop.handled().empty());
    EXPECT_FALSE(XdgUrlOpener({.portalBus = "", .gio = "", .xdgOpen = ""}).openUrl("x-orvanta-test://x"));
}

// gio waits for the handler it starts; one slow to start keeps it busy past the answer time. The
// desktop has the address then and has not refused it: the page may still open, so the answer is
// that it was taken, and no second program opens it again.
TEST(XdgUrlOpenerTests, AGioStillBusyAtTheAnswerTimeHasTakenTheAddress) {
    testsupport::TemporaryDirectory folder;
    const auto gio = folder.path() / "gio";
    std::ofstream(gio) << "#!/bin/sh\necho $$ > \"" << (folder.path() / "gio.pid").string()
                       << "\"\nexec sleep 30\n";
    std::filesystem::permissions(gio, std::filesystem::perms::owner_all);
    XdgUrlOpener opener({.portalBus = "",
                         .gio = gio.string(),
                         .xdgOpen = writeOpener(folder.path(), 0).string(),
                         .answerSeconds = 0.3});
    EXPECT_TRUE(opener.openUrl("https://example.org/slow"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "argument")) << "xdg-open ran as well";
    pid_t slow = 0;
    std::ifstream(folder.path() / "gio.pid") >> slow;
    ASSERT_GT(slow, 0);
    ::kill(slow, SIGTERM);
}

TEST(XdgUrlOpenerTests, PassesTheAddressAsOneArgumentWithoutAShell) {
    testsupport::TemporaryDirectory folder;
    auto opener = standInOpener(writeOpener(folder.path(), 0));
    const std::string address = "x-scheme:a b;touch " + (folder.path() / "injected").string() + " $(id)";
    EXPECT_TRUE(opener.openUrl(address));
    EXPECT_EQ(readArgument(folder.path()), address);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "injected"));
}

TEST(XdgUrlOpenerTests, ReportsFailureFromExitStatusMissingProgramOrOptionLikeArgument) {
    testsupport::TemporaryDirectory folder;
    EXPECT_FALSE(standInOpener(writeOpener(folder.path(), 3)).openUrl("x-scheme:none"));
    EXPECT_FALSE(standInOpener(folder.path() / "missing").openUrl("x-scheme:none"));
    auto opener = standInOpener(writeOpener(folder.path(), 0));
    EXPECT_FALSE(opener.openUrl("--version"));
    EXPECT_TRUE(opener.openFile(folder.path()));
    EXPECT_EQ(readArgument(folder.path()), folder.path().string());
}

// The portal's answer decides, and nothing else is tried. It may answer only once the user has
// dealt with a chooser it shows ("Open With…", "No Apps available"), long after the answer time: a
// link whose refusal offers the user something else (the support e-mail's copy sheet) is answered
// with that choice, however late, without holding the caller meanwhile.
TEST(XdgUrlOpenerTests, ThePortalsAnswerDecidesAndNothingElseIsTried) {
    struct Case {
        const char* response;
        int delayMs;
        bool accepted;
    };
    const Case cases[] = {{"0", 20, true},    {"1", 20, false},   {"2", 20, false},
                          {"1", 2500, false}, {"2", 2500, false}, {"0", 2500, true}};
    for (const auto& c : cases) {
        const bool late = c.delayMs > 1000;
        SCOPED_TRACE(std::string(c.response) + (late ? " late" : ""));
        testsupport::Rig bus("dbus-mock.sh",
                             {"session", std::string("portal={\"response\": ") + c.response +
                                             ", \"delayMs\": " + std::to_string(c.delayMs) + "}"});
        ORVANTA_REQUIRE_RIG(bus);
        testsupport::TemporaryDirectory folder;
        XdgUrlOpener opener({.portalBus = bus.value("BUS_ADDRESS"),
                             .gio = "",
                             .xdgOpen = writeOpener(folder.path(), 0).string(),
                             .answerSeconds = late ? 0.2 : 5.0});
        const std::string address = "mailto:help@example.org?subject=a";
        if (late) {
            std::promise<bool> answer;
            auto answered = answer.get_future();
            opener.openUrlAwaitingChoice(address, [&answer](bool accepted) { answer.set_value(accepted); });
            EXPECT_EQ(answered.wait_for(0s), std::future_status::timeout)
                << "the caller waited for the choice";
            ASSERT_EQ(answered.wait_for(30s), std::future_status::ready);
            EXPECT_EQ(answered.get(), c.accepted);
        } else {
            EXPECT_EQ(opener.openUrl(address), c.accepted);
        }
        EXPECT_NE(
            testsupport::busCall(bus.value("BUS_ADDRESS"), "org.freedesktop.portal.Desktop",
                                 "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Mock.ListOpened")
                .find(address),
            std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "argument")) << "xdg-open ran as well";
    }
}

// A chooser nobody answers: the portal going away is a refusal, and an opener that goes away
// stops waiting without answering.
TEST(XdgUrlOpenerTests, AChoiceNeverMadeEndsWithThePortalOrTheOpener) {
    const std::string neverAnswers = "portal={\"response\": null}";
    {
        testsupport::Rig bus("dbus-mock.sh", {"session", neverAnswers});
        ORVANTA_REQUIRE_RIG(bus);
        std::atomic<int> answers = 0;
        auto opener = std::make_unique<XdgUrlOpener>(XdgUrlOpener::Options{
            .portalBus = bus.value("BUS_ADDRESS"), .gio = "", .xdgOpen = "", .answerSeconds = 0.2});
        opener->openUrlAwaitingChoice("mailto:help@example.org", [&answers](bool) { ++answers; });
        opener.reset();
        EXPECT_EQ(answers.load(), 0);
    }
    auto bus =
        std::make_unique<testsupport::Rig>("dbus-mock.sh", std::vector<std::string>{"session", neverAnswers});
    ORVANTA_REQUIRE_RIG(*bus);
    XdgUrlOpener opener(
        {.portalBus = bus->value("BUS_ADDRESS"), .gio = "", .xdgOpen = "", .answerSeconds = 0.2});
    std::promise<bool> answer;
    auto answered = answer.get_future();
    opener.openUrlAwaitingChoice("mailto:help@example.org",
                                 [&answer](bool accepted) { answer.set_value(accepted); });
    EXPECT_EQ(answered.wait_for(0s), std::future_status::timeout);
    bus.reset();
    ASSERT_EQ(answered.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(answered.get());
}

TEST(XdgUrlOpenerTests, WithoutAPortalTheProgramsAreTried) {
    testsupport::Rig bus("dbus-mock.sh", {"session"});
    ORVANTA_REQUIRE_RIG(bus);
    testsupport::TemporaryDirectory folder;
    XdgUrlOpener opener({.portalBus = bus.value("BUS_ADDRESS"),
                         .gio = "",
                         .xdgOpen = writeOpener(folder.path(), 0).string()});
    EXPECT_TRUE(opener.openUrl("https://example.org/"));
    EXPECT_EQ(readArgument(folder.path()), "https://example.org/");
}

}  // namespace
}  // namespace platform
