#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "Platform/Linux/WaylandDisplayProbe.hpp"
#include "Support/BrokenCompositor.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace std::chrono_literals;
using platform::WaylandDisplayProbe;
using Outcome = WaylandDisplayProbe::Outcome;
using testsupport::BrokenCompositor;

// A compositor that answers comes back at once; one that holds the connection in silence is given
// up after the limit; one that hangs up, or a socket nobody serves, is told apart from both.
TEST(WaylandDisplayProbe, TellsAnAnsweringCompositorFromHungDeadAndMissingOnes) {
    testsupport::TemporaryDirectory folder;
    const struct {
        const char* name;
        BrokenCompositor::Manner manner;
        Outcome expected;
    } servers[] = {
        {"answers", BrokenCompositor::Manner::answersFirstConnectionOnly, Outcome::answered},
        {"never answers", BrokenCompositor::Manner::silent, Outcome::silent},
        {"closes at once", BrokenCompositor::Manner::closesAtOnce, Outcome::hungUp},
    };
    for (const auto& server : servers) {
        SCOPED_TRACE(server.name);
        BrokenCompositor compositor(folder.path() / "wayland-probe", server.manner);
        ASSERT_TRUE(compositor.listening());
        const auto limit = server.expected == Outcome::silent ? 200ms : 30s;
        EXPECT_EQ(WaylandDisplayProbe::probe(compositor.socket().string(), limit), server.expected);
        EXPECT_EQ(compositor.connections(), 1);
    }

    // A socket file left behind by a compositor that is gone: bound, nobody listening.
    const auto stale = folder.path() / "wayland-stale";
    const int bound = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, stale.c_str());
    ASSERT_EQ(::bind(bound, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(WaylandDisplayProbe::probe(stale.string(), 30s), Outcome::unreachable);
    ::close(bound);
    EXPECT_EQ(WaylandDisplayProbe::probe((folder.path() / "wayland-none").string(), 30s),
              Outcome::unreachable);
    EXPECT_EQ(WaylandDisplayProbe::probe("", 30s), Outcome::unreachable);
    EXPECT_EQ(WaylandDisplayProbe::probe("/" + std::string(200, 'w'), 30s), Outcome::unreachable);
}

TEST(WaylandDisplayProbe, FindsTheSocketAsWaylandClientsDo) {
    const struct {
        const char* name;
        platform::FixedEnvironment environment;
        std::optional<std::string> expected;
    } rows[] = {
        {"no compositor named", {{"XDG_RUNTIME_DIR", "/run/user/1000"}}, "/run/user/1000/wayland-0"},
        {"a name in the runtime folder",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
         "/run/user/1000/wayland-0"},
        {"an absolute path",
         {{"WAYLAND_DISPLAY", "/tmp/w/sock"}, {"XDG_RUNTIME_DIR", "/run/u"}},
         "/tmp/w/sock"},
        {"a name without a runtime folder", {{"WAYLAND_DISPLAY", "wayland-0"}}, ""},
        // The connection comes ready-made; reading it here would take it from the toolkit.
        {"a connection handed over",
         {{"WAYLAND_SOCKET", "5"}, {"WAYLAND_DISPLAY", "wayland-0"}},
         std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(WaylandDisplayProbe::socketPath(row.environment), row.expected);
    }
}

}  // namespace
