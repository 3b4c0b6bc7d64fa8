// The daemon's registration: its status from a fixture system folder, its changes against
// systemd's mock on a private bus.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "Platform/Linux/SystemdDaemonRegistration.hpp"
#include "Support/PollUntil.hpp"
#include "Support/Rig.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder standing in for the system's root, plus a loop. The helpers put
// unit files under that folder, drive a change to its end on the loop, and script the mock that
// answers on the bus.
class SystemdDaemonRegistrationTest : public ::testing::Test {
protected:
    void installUnit() {
        fs::create_directories(root.path() / "lib/systemd/system");
        std::ofstream(root.path() / "lib/systemd/system/orvanta-sentrel.socket") << "[Socket]\n";
    }
    void enableUnit() {
        fs::create_directories(root.path() / "etc/systemd/system/sockets.target.wants");
        // The link's target is an absolute path outside the fixture's root, so it dangles on a
        // machine without that unit. Being enabled therefore has to be told from the link itself,
        // not by following it.
        fs::create_symlink("/lib/systemd/system/orvanta-sentrel.socket",
                           root.path() / "etc/systemd/system/sockets.target.wants/orvanta-sentrel.socket");
    }

    SystemdDaemonRegistration::Result run(base::Awaitable<SystemdDaemonRegistration::Result> change) {
        std::optional<SystemdDaemonRegistration::Result> result;
        // The coroutine refers to this function's locals, which holds because loop.run() below
        // keeps the frame alive until the coroutine stops the loop. The lambda is mutable so that
        // the awaitable can be moved out of it.
        base::spawn(loop, [&, change = std::move(change)]() mutable -> base::Awaitable<void> {
            result = co_await std::move(change);
            loop.stop();
        });
        loop.run();
        // Reached without a result only if the loop ended before the change did; the domain "test"
        // keeps that apart from an error of the bus.
        return result.value_or(std::unexpected(DaemonRegistrationError{"test", -1, "did not finish"}));
    }

    // Adds (or replaces) a method of systemd's mock manager.
    void mockMethod(const std::string& bus, const std::string& name, const std::string& in,
                    const std::string& code) {
        // The bare "string:" is the empty output signature. The code sits in single quotes so that
        // it may hold spaces and double quotes; a single quote in it would end the shell's
        // argument early.
        const std::string line =
            "dbus-send --bus=" + bus +
            " --print-reply --dest=org.freedesktop.systemd1 /org/freedesktop/systemd1 "
            "org.freedesktop.DBus.Mock.AddMethod string:org.freedesktop.systemd1.Manager string:" +
            name + " string:" + in + " string: 'string:" + code + "' >/dev/null";
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(std::system(line.c_str()), 0);
    }

    testsupport::TemporaryDirectory root;
    base::MainLoop loop;
};

TEST_F(SystemdDaemonRegistrationTest, ReadsTheStatusFromTheUnitFiles) {
    // Nothing listens at this bus address, so the status has to come from the files alone.
    SystemdDaemonRegistration registration(loop, "orvanta-sentrel.socket", root.path(),
                                           "unix:path=/nonexistent");
    EXPECT_EQ(registration.status(), DaemonRegistrationStatus::notFound);
    installUnit();
    // The same object is asked after each change on disk, so an answer kept from the first call
    // would fail here.
    EXPECT_EQ(registration.status(), DaemonRegistrationStatus::notRegistered);
    enableUnit();
    EXPECT_EQ(registration.status(), DaemonRegistrationStatus::enabled);
}

TEST_F(SystemdDaemonRegistrationTest, EnablesAndStartsTheSocketOverTheBus) {
    testsupport::Rig rig("dbus-mock.sh", {"system", "systemd"});
    ORVANTA_REQUIRE_RIG(rig);
    const auto bus = rig.value("BUS_ADDRESS");
    mockMethod(bus, "Reload", "", "");
    const std::string addUnit =
        "dbus-send --bus=" + bus +
        " --print-reply --dest=org.freedesktop.systemd1 /org/freedesktop/systemd1 "
        "org.freedesktop.DBus.Mock.AddMockUnit string:orvanta-sentrel.socket >/dev/null";
    ASSERT_EQ(std::system(addUnit.c_str()), 0);
    // The input signatures are those of systemd's manager: "asbb" is a list of unit files and two
    // booleans, "asb" a list and one. The mocks return no values.
    mockMethod(bus, "EnableUnitFiles", "asbb", "");
    mockMethod(bus, "DisableUnitFiles", "asb", "");
    installUnit();
    SystemdDaemonRegistration registration(loop, "orvanta-sentrel.socket", root.path(), bus);
    // The mocked methods change no files under the root, so success is judged by the results and
    // not by status().
    const auto registered = run(registration.registerDaemon());
    EXPECT_TRUE(registered) << (registered
                                    ? ""
                                    : registered.error().domain + ": " + registered.error().description);
    const auto unregistered = run(registration.unregisterDaemon());
    EXPECT_TRUE(unregistered) << (unregistered ? "" : unregistered.error().description);
}

TEST_F(SystemdDaemonRegistrationTest, ARefusedAuthorizationAwaitsApproval) {
    testsupport::Rig rig("dbus-mock.sh", {"system", "systemd"});
    ORVANTA_REQUIRE_RIG(rig);
    const auto bus = rig.value("BUS_ADDRESS");
    // The mock runs this text as Python; raising the exception makes the call end in a D-Bus error
    // of that name.
    mockMethod(bus, "EnableUnitFiles", "asbb",
               "raise dbus.exceptions.DBusException(\"interactive authentication required\", "
               "name=\"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired\")");
    installUnit();
    SystemdDaemonRegistration registration(loop, "orvanta-sentrel.socket", root.path(), bus);
    const auto result = run(registration.registerDaemon());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().domain, "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired");
    // The files are as in the first test when it read notRegistered, so this answer comes from the
    // refusal the registration has just met. The link made below then outweighs it.
    EXPECT_EQ(registration.status(), DaemonRegistrationStatus::requiresApproval);
    // An administrator enables it.
    enableUnit();
    EXPECT_EQ(registration.status(), DaemonRegistrationStatus::enabled);
}

std::size_t runningThreads() {
    std::size_t count = 0;
    // Linux keeps one entry here per thread of the process.
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// A bus that takes connections and never answers, so a call stays with "systemd" until the test
// hangs up.
class SilentBus {
public:
    explicit SilentBus(fs::path path) : path_(std::move(path)) {
        server_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // snprintf cuts a path too long for sun_path but still ends it with a NUL.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        // A failed socket() also ends up here: bind refuses the descriptor -1 and listening_ stays
        // false. Once listen succeeds, the kernel completes connections even before accept4 takes
        // them.
        listening_ = ::bind(server_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(server_, 4) == 0;
    }
    ~SilentBus() { hangUp(); }

    bool listening() const { return listening_; }
    std::string address() const { return "unix:path=" + path_.string(); }
    // Waits for the caller to connect; false when nobody did within a few seconds.
    bool awaitCaller() {
        pollfd incoming{server_, POLLIN, 0};
        // poll gives 0 on timeout and -1 on error, so only 1 goes on to accept4, which then has a
        // connection waiting.
        if (::poll(&incoming, 1, 5000) != 1) return false;
        caller_ = ::accept4(server_, nullptr, nullptr, SOCK_CLOEXEC);
        return caller_ >= 0;
    }
    void hangUp() {
        if (caller_ >= 0) ::close(caller_);
        if (server_ >= 0) ::close(server_);
        // Resetting both makes a second call harmless: the tests hang up themselves and the
        // destructor does so again.
        caller_ = server_ = -1;
    }

private:
    fs::path path_;
    int server_ = -1;
    int caller_ = -1;
    bool listening_ = false;
};

// Waits (turning `loop` when given) until the registration's bus threads have ended.
bool threadsBackTo(std::size_t count, base::MainLoop* loop = nullptr) {
    testsupport::pollUntil([&] {
        if (runningThreads() <= count) return true;
        if (loop) loop->poll();
        return runningThreads() <= count;
    });
    // One more turn runs what a thread posted just before it ended, so a wrong resumption shows
    // before the test looks for it.
    if (loop) loop->poll();
    // The wait also ends below the count, but that gives false: the number taken beforehand then
    // included a thread that has since gone.
    return runningThreads() == count;
}

// A quit while systemd still has the call: the registration and then the loop are destroyed,
// and only afterwards does the bus call end.
TEST_F(SystemdDaemonRegistrationTest, AQuitMidCallLeavesTheDestroyedLoopAlone) {
    SilentBus bus(root.path() / "silent-bus");
    ASSERT_TRUE(bus.listening());
    // Counted before the registration exists, so that threads started for its call stand out from
    // the rest.
    const auto threadsBefore = runningThreads();
    // The fixture's own loop lives until the test ends; this one has to be destroyed in the
    // middle.
    auto ownLoop = std::make_unique<base::MainLoop>();
    auto registration = std::make_unique<SystemdDaemonRegistration>(*ownLoop, "orvanta-sentrel.socket",
                                                                    root.path(), bus.address());
    bool resumed = false;
    base::spawn(*ownLoop, [&]() -> base::Awaitable<void> {
        co_await registration->registerDaemon();
        resumed = true;
    });
    // poll rather than run, as nothing here stops the loop. It gets the call under way, and
    // awaitCaller then proves that it reached the bus.
    ownLoop->poll();
    ASSERT_TRUE(bus.awaitCaller());

    registration.reset();
    ownLoop.reset();
    bus.hangUp();
    // The thread's call fails now; it must not reach for the freed loop.
    EXPECT_TRUE(threadsBackTo(threadsBefore));
    EXPECT_FALSE(resumed);
}

// The registration goes away first while the loop keeps running: the waiting call is dropped,
// never resumed into the destroyed registration.
TEST_F(SystemdDaemonRegistrationTest, ACallOutlivingItsRegistrationIsDropped) {
    SilentBus bus(root.path() / "silent-bus");
    ASSERT_TRUE(bus.listening());
    const auto threadsBefore = runningThreads();
    auto registration = std::make_unique<SystemdDaemonRegistration>(loop, "orvanta-sentrel.socket",
                                                                    root.path(), bus.address());
    bool resumed = false;
    base::spawn(loop, [&]() -> base::Awaitable<void> {
        // The other direction from the test above, so that both changes are dropped in mid-call
        // once.
        co_await registration->unregisterDaemon();
        resumed = true;
    });
    loop.poll();
    ASSERT_TRUE(bus.awaitCaller());

    registration.reset();
    bus.hangUp();
    // The loop is passed on so that it keeps turning: a late completion would get its chance to
    // resume the coroutine, which gives the next check its meaning.
    EXPECT_TRUE(threadsBackTo(threadsBefore, &loop));
    EXPECT_FALSE(resumed);
}

}  // namespace
}  // namespace platform
