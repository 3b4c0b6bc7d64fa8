/*
 * Tests the advertising of a network service through Avahi, first without a reachable system bus
 * and then against a real daemon in a private namespace. publish() hands back a registration,
 * while its outcome arrives later through a handler on another thread; ChangeLog gathers these
 * reports under a mutex and lets the test thread wait for them. The namespace tests also compare
 * the reports with what avahi-browse lists, and repeat the listing until it matches because it can
 * lag behind. A log is declared before the registration that reports to it, so it is destroyed
 * after it.
 */
#include "Platform/Linux/AvahiBonjourPublisher.hpp"
#include "Support/PollUntil.hpp"
#include "Support/Rig.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <thread>

#include "Platform/Linux/AvahiBonjourRegistration.hpp"
#include "Support/AvahiNamespace.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using platform::AvahiBonjourPublisher;
using platform::AvahiBonjourRegistration;
using platform::BonjourRegistrationChange;
using platform::BonjourService;
using Kind = BonjourRegistrationChange::Kind;
using namespace std::chrono_literals;

// Collects what the Avahi thread reports, for the test thread to wait on.
class ChangeLog {
public:
    // The returned handler holds a bare pointer to this log, so the log must outlive every
    // registration that can still call it.
    platform::BonjourPublisher::ChangeHandler handler() {
        return [this](const BonjourRegistrationChange& change) {
            std::lock_guard lock(mutex_);
            changes_.push_back(change);
            arrived_.notify_all();
        };
    }
    // Waits (in real time: a real daemon answers) until `count` changes have arrived.
    bool waitForCount(std::size_t count, std::chrono::seconds limit = 10s) {
        std::unique_lock lock(mutex_);
        // The condition is tested before sleeping, so changes that came in before the call count
        // too. A surplus change also satisfies it, which is why tests compare kinds() afterwards
        // to catch reports they did not expect.
        return arrived_.wait_for(lock, limit, [&] { return changes_.size() >= count; });
    }
    // Returns a copy, so the caller can compare it without the lock while the Avahi thread goes on
    // appending.
    std::vector<Kind> kinds() {
        std::lock_guard lock(mutex_);
        std::vector<Kind> found;
        for (const auto& change : changes_) found.push_back(change.kind);
        return found;
    }
    // Throws when there is no such change, so a successful waitForCount() has to come first. The
    // copy stays valid when a later push_back moves the elements.
    BonjourRegistrationChange at(std::size_t index) {
        std::lock_guard lock(mutex_);
        return changes_.at(index);
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<BonjourRegistrationChange> changes_;
};

// Sets an environment variable for its own lifetime and then restores what was there, keeping
// "unset" apart from "set to empty". Changing the environment while other threads read it is a
// data race, so it belongs before the publisher, as below; it is then also destroyed after it.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        // The value is copied before setenv runs, since that call may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Not copied, so the name has to outlive the object, as a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

// The pairing flag changes two entries together, the capability list and "pairing". An empty
// generation still leaves its key in the record, so a listing has to show the key with an empty
// value to compare equal.
std::map<std::string, std::string> txtRecord(bool pairing, const std::string& generation) {
    return {{"version", "2"},
            {"transport", "secure-control"},
            {"capabilities", pairing ? "commands,pointer,pairing-v2" : "commands,pointer"},
            {"pairing_version", "2"},
            {"id", "5b0d0e1c-8f3a-4c1e-9a59-2f5c1b7d9e01"},
            {"pairing", pairing ? "1" : "0"},
            {"generation", generation}};
}

TEST(AvahiBonjourPublisherTests, WithoutAReachableSystemBusTheRegistrationFailsInTheDnsDomain) {
    testsupport::TemporaryDirectory folder;
    // Nothing has created this socket in the fresh folder, so connecting fails without touching
    // the machine's real bus.
    ScopedEnvironment bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder.path() / "no-bus").string());
    AvahiBonjourPublisher publisher;
    ChangeLog log;
    auto registration =
        publisher.publish({"Studio", "_orvanta._tcp", 52000, txtRecord(false, "")}, log.handler());

    ASSERT_TRUE(log.waitForCount(1));
    const auto change = log.at(0);
    EXPECT_EQ(change.kind, Kind::failed);
    ASSERT_TRUE(change.error.has_value());
    EXPECT_EQ(change.error->domain, platform::TransportError::Domain::dns);
    // Avahi's error codes are negative, and zero means success.
    EXPECT_LT(change.error->code, 0);
    EXPECT_FALSE(change.error->description.empty());

    // A failure is final: later updates and the cancel report nothing more.
    registration->update({"Studio", "_orvanta._tcp", 52000, txtRecord(true, "g1")});
    registration->cancel();
    // Destroying a registration that has already failed and been cancelled must be silent as well,
    // so the log is compared only after this.
    registration.reset();
    EXPECT_EQ(log.kinds(), std::vector<Kind>{Kind::failed});
}

TEST(AvahiBonjourPublisherTests, InstanceNamesAreCutToOneDnsLabelWithoutSplittingACharacter) {
    const std::string umlauts(40, 'a');  // 40 bytes, then two-byte characters
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"Studio", "Studio"},
        {std::string(63, 'x'), std::string(63, 'x')},
        {std::string(64, 'x'), std::string(63, 'x')},
        // 40 + 12 × 2 = 64 bytes: byte 63 would split the twelfth "ü".
        {umlauts + "üüüüüüüüüüüü", umlauts + "üüüüüüüüüüü"},
    };
    // The limit is 63 bytes, not characters. In the last case the cut moves back to byte 62 and
    // drops the whole twelfth character, which leaves 40 + 11 × 2 = 62 bytes.
    for (const auto& entry : cases) {
        EXPECT_EQ(AvahiBonjourRegistration::serviceInstanceName(entry.name), entry.expected) << entry.name;
    }
}

TEST(AvahiBonjourPublisherTests, AdvertisesUnderTheComputersOneName) {
    AvahiBonjourPublisher publisher(std::make_shared<platform::FixedComputerName>("Anna's Studio"));
    EXPECT_EQ(publisher.localizedHostName(), "Anna's Studio");
}

// MARK: - Against a real daemon inside a private network namespace

struct BrowsedService {
    std::string name;
    int port = 0;
    std::map<std::string, std::string> txt;
};

// Undoes the label escapes of avahi-browse's parsable output ("\032" is a space, "\." a dot).
std::string unescapedLabel(const std::string& text) {
    std::string result;
    for (std::size_t index = 0; index < text.size(); ++index) {
        // The length test guarantees three characters after the backslash before they are read as
        // one number.
        if (text[index] == '\\' && index + 3 < text.size() &&
            std::isdigit(static_cast<unsigned char>(text[index + 1]))) {
            // The digits are decimal: "032" becomes 32, a space. A character of several bytes
            // arrives as several escapes and is put together again byte by byte. Skipping three
            // lands on the last digit, and the loop's own step moves past it.
            result += static_cast<char>(std::stoi(text.substr(index + 1, 3)));
            index += 3;
        } else if (text[index] == '\\' && index + 1 < text.size()) {
            result += text[++index];
        } else {
            result += text[index];
        }
    }
    return result;
}

// One resolved listing of the service type from the namespace's daemon.
std::vector<BrowsedService> browse() {
    std::vector<BrowsedService> found;
    // The t option makes the tool exit once it has listed the present services; without it the
    // read loop below would keep waiting for new ones.
    FILE* pipe = ::popen("avahi-browse -rpt _orvanta._tcp 2>/dev/null", "r");
    if (!pipe) return found;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        std::string line(buffer);
        // Lines starting with "=" are resolved and carry the port and TXT record; those starting
        // with "+" only announce a name.
        if (!line.starts_with("=;")) continue;
        if (line.ends_with('\n')) line.pop_back();
        std::vector<std::string> fields;
        std::size_t start = 0;
        // Nine fields come before the TXT data, with the name at index 3 and the port at index 8.
        // Splitting stops there because a TXT value may itself contain semicolons, and start is
        // left at the first TXT character.
        for (int field = 0; field < 9; ++field) {
            const auto end = line.find(';', start);
            fields.push_back(line.substr(start, end - start));
            start = end + 1;
        }
        BrowsedService service{unescapedLabel(fields[3]), std::stoi(fields[8]), {}};
        std::istringstream txt(line.substr(start));
        // Each TXT string stands in double quotes. std::quoted removes them and keeps spaces
        // inside the value, and the loop ends when nothing is left to extract.
        for (std::string quoted; txt >> std::quoted(quoted);) {
            // Only the first equals sign separates key from value, so a value may contain more of
            // them, and "generation=" gives an empty value.
            const auto equals = quoted.find('=');
            service.txt[quoted.substr(0, equals)] =
                equals == std::string::npos ? "" : quoted.substr(equals + 1);
        }
        found.push_back(std::move(service));
    }
    ::pclose(pipe);
    return found;
}

// Returns the last listing whether or not the predicate was met in time, so callers have to test
// the result again. A listing that already fits is returned without running the tool a second
// time.
template <typename Predicate>
std::vector<BrowsedService> browseUntil(Predicate predicate) {
    auto found = browse();
    testsupport::pollUntil(
        [&] {
            if (predicate(found)) return true;
            found = browse();
            return predicate(found);
        },
        10s, 200ms);
    return found;
}

// Demands a single listing, so a leftover under the old port or a second instance fails the
// comparison. The type is not compared because browse() asks for just one.
bool listsExactly(const std::vector<BrowsedService>& found, const BonjourService& service) {
    return found.size() == 1 && found[0].name == service.name && found[0].port == service.port &&
           found[0].txt == service.txt;
}

// Takes one registration through adding, a TXT change, a port change and withdrawal. Each step
// starts from the state the one before it left, so the order matters.
void advertiseUpdateAndWithdraw() {
    AvahiBonjourPublisher publisher;
    ChangeLog log;
    BonjourService service{"Studio of Anna", "_orvanta._tcp", 52000, txtRecord(false, "")};
    auto registration = publisher.publish(service, log.handler());
    ASSERT_TRUE(log.waitForCount(1));
    ASSERT_EQ(log.kinds(), std::vector<Kind>{Kind::added});
    EXPECT_TRUE(
        listsExactly(browseUntil([&](const auto& found) { return listsExactly(found, service); }), service));

    // A new TXT record replaces the old one in place: no new registration.
    service.txt = txtRecord(true, "g1");
    registration->update(service);
    EXPECT_TRUE(
        listsExactly(browseUntil([&](const auto& found) { return listsExactly(found, service); }), service));
    // Read only after the new record is visible to a browser, when the update has certainly taken
    // effect.
    EXPECT_EQ(log.kinds(), std::vector<Kind>{Kind::added});

    // A new port is a new registration, added again once established.
    service.port = 52001;
    registration->update(service);
    ASSERT_TRUE(log.waitForCount(2));
    // The move to another port reports no removal in between, unlike the daemon restart tested
    // further down.
    EXPECT_EQ(log.kinds(), (std::vector<Kind>{Kind::added, Kind::added}));
    EXPECT_TRUE(
        listsExactly(browseUntil([&](const auto& found) { return listsExactly(found, service); }), service));

    registration->cancel();
    EXPECT_TRUE(browseUntil([](const auto& found) { return found.empty(); }).empty());
    EXPECT_EQ(log.kinds(), (std::vector<Kind>{Kind::added, Kind::added}));
}

void inPrivateNamespace(const std::function<void()>& body) {
    testsupport::inPrivateAvahiNamespace(body);
}

TEST(AvahiBonjourPublisherNamespaceTests, AdvertisesUpdatesAndWithdrawsTheServiceOnAPrivateLoopback) {
    inPrivateNamespace(advertiseUpdateAndWithdraw);
}

TEST(AvahiBonjourPublisherNamespaceTests, ASecondServiceOfTheSameNameOnThisHostIsRenamed) {
    // Two users on one machine both advertise under the machine's name.
    inPrivateNamespace([] {
        AvahiBonjourPublisher first, second;
        ChangeLog firstLog, secondLog;
        const BonjourService service{"Studio of Anna", "_orvanta._tcp", 52000, txtRecord(false, "")};
        auto firstRegistration = first.publish(service, firstLog.handler());
        // The first service must be established before the second is published. Otherwise either
        // could win the plain name and the expected ports would be swapped.
        ASSERT_TRUE(firstLog.waitForCount(1));
        auto secondRegistration =
            second.publish({service.name, service.type, 52001, service.txt}, secondLog.handler());
        ASSERT_TRUE(secondLog.waitForCount(1));
        EXPECT_EQ(firstLog.kinds(), std::vector<Kind>{Kind::added});
        // The rename is not reported as a change of its own: the second publisher sees a plain
        // "added".
        EXPECT_EQ(secondLog.kinds(), std::vector<Kind>{Kind::added});

        const auto found = browseUntil([](const auto& found) { return found.size() == 2; });
        // The two ports tell the publishers apart, so the map shows which of them kept the name
        // and which was renamed.
        std::map<std::string, int> ports;
        for (const auto& entry : found) ports[entry.name] = entry.port;
        EXPECT_EQ(ports,
                  (std::map<std::string, int>{{"Studio of Anna", 52000}, {"Studio of Anna #2", 52001}}));
    });
}

TEST(AvahiBonjourPublisherNamespaceTests, TheServiceComesBackWhenTheDaemonRestarts) {
    inPrivateNamespace([] {
        const char* rig = std::getenv("ORVANTA_AVAHI_RIG_PID");
        ASSERT_NE(rig, nullptr) << "the namespace rig does not offer a daemon restart";
        AvahiBonjourPublisher publisher;
        ChangeLog log;
        const BonjourService service{"Studio of Anna", "_orvanta._tcp", 52000, txtRecord(false, "")};
        auto registration = publisher.publish(service, log.handler());
        ASSERT_TRUE(log.waitForCount(1));

        // The variable holds the id of the rig process that restarts the daemon when it receives
        // this signal.
        ASSERT_EQ(::kill(std::stoi(rig), SIGUSR1), 0);
        // The first "added" is already in the log, so three means that the removal and the new
        // registration have both followed. The limit is doubled because the daemon has to stop and
        // start in between.
        ASSERT_TRUE(log.waitForCount(3, 20s)) << log.kinds().size();
        EXPECT_EQ(log.kinds(), (std::vector<Kind>{Kind::added, Kind::removed, Kind::added}));
        EXPECT_TRUE(listsExactly(browseUntil([&](const auto& found) { return listsExactly(found, service); }),
                                 service));
    });
}

}  // namespace
