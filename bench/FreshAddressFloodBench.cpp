// What a host that takes a new source address for every connection does to the two servers a user
// runs side by side: the TV-remote host (its three lanes on real sockets) and the phone's TLS-PSK
// WebSocket server (the real listener, trust store and facade), each on a loop thread of its own as
// in the application. A flood thread opens connections at a fixed rate, every one from an address
// never used before: silent connections and first pair-verify messages to the TV remote's companion
// lane (100, 300, 1000 and 2000 a second), whole ClientHellos (1000 a second) and ClientHellos short
// of their last byte (3000 a second) to the phone's port. Over 127.0.0.0/8, then over fd00:6::/64
// in a private network namespace with the whole prefix routed to loopback.
//
// During each flood, after a few seconds of it alone, four paired remotes (the independent Node
// remote, tests/peers/companion-remote.mjs) verify again and again: a fast one, one that waits
// 20 ms before each message, one whose address lost connections to the host just before, and one
// from an address that never proved a key (a new one after each verify); and
// the paired phone (tests/peers/pairing-phone.mjs) connects and says hello again and again (each
// remote once a second at most). Prints
// per flood: the rate reached; each remote's and the phone's successes and median and 95th
// percentile time; the servers' CPU during the flood (every thread but the flood's own); resident
// memory before, at peak and 5 s after; descriptors after; and the log lines in the flood and a
// minute, all, the TV remote's, and of those the lines of the remotes' verified connections. The
// host's budgets of lines are per minute, so a flood shorter than a minute shows a whole minute's
// budget in less.
//
// `--flood NAME` runs one flood (tv-silent-100 … tv-verify-2000, phone-whole-hello-1000,
// phone-partial-hello-3000), `--family ipv4|ipv6` one address family, `--seconds N` sets each
// flood's length (20 by default). Build it in release (scripts/bench).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Base/Base64.hpp"
#include "Base/ControlTimeSource.hpp"
#include "Base/Crypto.hpp"
#include "Base/Log.hpp"
#include "Base/Task.hpp"
#include "BenchMachine.hpp"
#include "FreshAddressFlooder.hpp"
#include "MemoryRemoteTrust.hpp"
#include "Orvantis/Pairing/DeviceControlCredentialStore.hpp"
#include "Orvantis/Pairing/PairingDataV2.hpp"
#include "Orvantis/Pairing/PairingManager.hpp"
#include "Orvantis/SecureControl/CommunicationManager.hpp"
#include "Platform/Linux/AsioStreamTransport.hpp"
#include "Platform/Linux/LinuxSecureTransport.hpp"
#include "Platform/Simulated/FakeNetworkInterfaces.hpp"
#include "Platform/Simulated/InMemoryBonjourPublisher.hpp"
#include "Platform/Simulated/MemoryKeychain.hpp"
#include "Platform/Simulated/SimulatedNetworkPathMonitor.hpp"
#include "Platform/Simulated/SimulatedPermissions.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/NodePeer.hpp"
#include "Support/PrivateAddressPrefix.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Tarnwick/AppleTVRemoteServer.hpp"
#include "Tarnwick/CompanionCrypto.hpp"
#include "Tarnwick/OPACK.hpp"
#include "Tarnwick/TLV8.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using namespace tarnwick;
using bench::clientHello;
using bench::Family;
using bench::openFrom;
using bench::pairVerifyStart;

constexpr double warmUpSeconds = 3;
constexpr double settleSeconds = 5;
constexpr auto remoteReconnectInterval = std::chrono::seconds(1);

enum class Target { tvCompanion, phone };

struct FloodKind {
    std::string name;
    Target target;
    int rate;
    // Sent once the connection is up; none: a silent connection.
    base::Bytes payload;
};

std::vector<FloodKind> floodKinds() {
    std::vector<FloodKind> kinds;
    for (const int rate : {100, 300, 1000, 2000})
        kinds.push_back({"tv-silent-" + std::to_string(rate), Target::tvCompanion, rate, {}});
    for (const int rate : {100, 300, 1000, 2000})
        kinds.push_back({"tv-verify-" + std::to_string(rate), Target::tvCompanion, rate, pairVerifyStart()});
    kinds.push_back({"phone-whole-hello-1000", Target::phone, 1000, clientHello(true)});
    kinds.push_back({"phone-partial-hello-3000", Target::phone, 3000, clientHello(false)});
    return kinds;
}

// ---- Measures ----

// Counts the lines both servers write, the TV remote's apart, and of those the lines that name a
// connection once it has proven a paired key (the remotes' own, which the host always writes).
class CountingLog final : public base::LogSink {
public:
    void write(const base::LogRecord& record) override {
        ++all;
        // Errors are few by design and say when a server stopped serving: they are shown.
        if (record.level >= base::LogLevel::error)
            std::fprintf(stderr, "  [%s] %s\n", record.category.c_str(), record.message.c_str());
        if (record.subsystem != "org.velmark.Orvanta.AppleTVRemote") return;
        ++remote;
        const auto& line = record.message;
        const auto at = line.find("connection=");
        if (at == std::string::npos) return;
        const auto id = line.substr(at + 11, 36);
        std::lock_guard lock(mutex_);
        if (line.starts_with("Pair-Verify signature verified")) verified_.push_back(id);
        if (std::ranges::find(verified_, id) != verified_.end()) ++remoteVerified;
        if (verified_.size() > 64) verified_.pop_front();
    }
    std::atomic<long> all{0};
    std::atomic<long> remote{0};
    std::atomic<long> remoteVerified{0};

private:
    std::mutex mutex_;
    std::deque<std::string> verified_;
};

// CPU seconds of every thread of this process but `excluded`.
double serverCpuSeconds(pid_t excluded) {
    double ticks = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        if (entry.path().filename() == std::to_string(excluded)) continue;
        std::ifstream file(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const auto end = text.rfind(')');
        if (end == std::string::npos) continue;
        std::istringstream fields(text.substr(end + 2));
        std::string field;
        for (int index = 3; index <= 15 && fields >> field; ++index) {
            if (index == 14 || index == 15) ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count - 1;
}

// Successes and times of one peer that tries again and again.
struct Tries {
    int attempts = 0;
    int succeeded = 0;
    std::vector<double> milliseconds;

    std::string describe() const {
        if (milliseconds.empty()) return std::to_string(succeeded) + "/" + std::to_string(attempts);
        char text[96];
        std::snprintf(text, sizeof text, "%d/%d, %.0f/%.0f ms", succeeded, attempts,
                      bench::percentile(milliseconds, 0.5), bench::percentile(milliseconds, 0.95));
        return text;
    }
};

// ---- The two servers ----

struct Remote {
    std::string label;
    std::string identifier;
    std::string seedHex;
    int messageDelayMs = 0;
    bool lostBefore = false;
    // From an address that never proved a key, tried again from it until it verifies, then from
    // another new one: a phone that just joined the network or changed its address, or any remote
    // after the host restarted.
    bool newAddressEachTime = false;
};

// The TV-remote host on a loop thread of its own, with the three remotes paired.
class RemoteHost {
public:
    RemoteHost(const Family& family, const std::vector<Remote>& remotes) {
        RemoteTrustSnapshot trust{makeRemoteIdentity(), {}};
        for (const auto& remote : remotes) {
            const auto seed = *base::hexDecode(remote.seedHex);
            trust.controllers.push_back({remote.identifier, remote.label, *ed25519PublicKey(seed)});
        }
        server_ =
            AppleTVRemoteServer::make({clock_, std::make_shared<bench::MemoryRemoteTrust>(trust),
                                       std::make_shared<platform::AsioStreamTransport>(
                                           loop_.executor(), boost::asio::ip::make_address(family.server)),
                                       nullptr});
        // The application reads every event the host emits; a host whose events nobody reads shuts
        // itself down once 512 wait, which a bench would then measure as a host that answers nobody.
        events_ = base::spawn(loop_, [stream = server_->events()]() -> base::Awaitable<void> {
            for (;;) {
                auto event = co_await stream->next();
                if (!event) co_return;
            }
        });
        boost::asio::co_spawn(loop_.executor(), server_->start("Bench Mac", RemoteTrackpadMode::mouse, 1),
                              [](std::exception_ptr, RemoteResult<void>) {});
        thread_ = std::thread([this] { loop_.run(); });
        for (int turn = 0; turn < 2000 && port_ == 0; ++turn) {
            loop_.post([this] {
                const auto snapshot = server_->snapshot();
                if (snapshot.announced) port_ = snapshot.ports.at(Lane::companion);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~RemoteHost() {
        loop_.post([this] {
            events_.cancel();
            server_.reset();
            loop_.stop();
        });
        thread_.join();
        loop_.poll();
    }
    std::uint16_t port() const { return port_; }
    // The host shuts itself down for good when its stream ends.
    bool ended() const { return server_->events()->isFinished(); }
    std::size_t waitingEvents() const { return server_->events()->bufferedCount(); }

private:
    base::MainLoop loop_;
    base::SystemControlTimeSource clock_{loop_};
    std::shared_ptr<AppleTVRemoteServer> server_;
    base::Task events_;
    std::thread thread_;
    std::atomic<std::uint16_t> port_{0};
};

// The phone's server on a loop thread of its own, with the phone paired beforehand.
class PhoneServer {
public:
    PhoneServer(const Family& family, const std::string& macID, const std::string& deviceID,
                const std::string& credentialID, const base::Bytes& key)
        : transport_(boost::asio::ip::make_address(family.server)) {
        orvanta::DeviceControlCredentialStore credentials(keychain_, environment_);
        keychain_->add(credentials.service(), credentialID, key);
        orvanta::PairingDataV2 data;
        data.macID = macID;
        data.pairedDevices.push_back(orvanta::PairedDevice{base::Uuid::random(), deviceID, "Bench phone",
                                                           std::nullopt, orvanta::PairingDate{100}});
        data.credentialIDsByDeviceID[deviceID] = credentialID;
        defaults_->set("Orvanta.PairingData.TrustSchemaVersion", 2);
        defaults_->set("Orvanta.PairingData.TrustSchemaEpoch", "pure-v2-single-channel-1");
        defaults_->setData("Orvanta.PairingData", *data.encode());
        pairing_ = std::make_unique<orvanta::PairingManager>(
            defaults_, store_, orvanta::LegacyTransportIdentity(keychain_, folder_.path()), clock_,
            environment_);
        manager_ =
            std::make_unique<orvanta::CommunicationManager>(orvanta::CommunicationManager::Collaborators{
                .server = {.credentials = *pairing_,
                           .transport = transport_,
                           .bonjour = bonjour_,
                           .defaults = defaults_,
                           .environment = environment_,
                           .timeSource = clock_},
                .pathMonitor = std::make_unique<platform::SimulatedNetworkPathMonitor>(),
                .networkInterfaces = interfaces_,
                .permissions = permissions_,
                .loopbackListenerHosts = {family.server},
            });
        auto& server = manager_->secureControlServer();
        server.onListenerReady = [this](std::uint16_t ready) { port_ = ready; };
        server.start();
        thread_ = std::thread([this] { loop_.run(); });
        for (int turn = 0; turn < 2000 && port_ == 0; ++turn)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~PhoneServer() {
        loop_.post([this] {
            manager_->stop(true);
            loop_.stop();
        });
        thread_.join();
        loop_.poll();
        manager_.reset();
        pairing_.reset();
    }
    std::uint16_t port() const { return port_; }

private:
    base::MainLoop loop_;
    base::SystemControlTimeSource clock_{loop_};
    platform::LinuxSecureTransport transport_;
    platform::InMemoryBonjourPublisher bonjour_;
    std::shared_ptr<platform::UserDefaults> defaults_ = platform::UserDefaults::memory();
    platform::FixedEnvironment environment_;
    testsupport::TemporaryDirectory folder_;
    std::shared_ptr<platform::MemoryKeychain> keychain_ = std::make_shared<platform::MemoryKeychain>();
    std::shared_ptr<orvanta::DeviceControlCredentialStore> store_ =
        std::make_shared<orvanta::DeviceControlCredentialStore>(keychain_, environment_);
    std::unique_ptr<orvanta::PairingManager> pairing_;
    platform::FakeNetworkInterfaces interfaces_;
    platform::SimulatedPermissions permissions_;
    std::unique_ptr<orvanta::CommunicationManager> manager_;
    std::thread thread_;
    std::atomic<std::uint16_t> port_{0};
};

// ---- One family's floods ----

struct Options {
    std::string flood;
    std::string family;
    double seconds = 20;
};

class FamilyRun {
public:
    FamilyRun(Family family, const Options& options, std::shared_ptr<CountingLog> log)
        : family_(std::move(family)), options_(options), log_(std::move(log)) {
        remotes_ = {
            {"fast remote", "remote-fast", randomSeed(), 0, false},
            {"remote waiting 20 ms a message", "remote-slow", randomSeed(), 20, false},
            {"remote whose address lost connections", "remote-lost", randomSeed(), 0, true},
            {"remote from a new address after each verify", "remote-new", randomSeed(), 0, false, true}};
        macID_ = base::Uuid::random().lowerText();
        deviceID_ = base::Uuid::random().lowerText();
        credentialID_ = base::Uuid::random().lowerText();
        key_ = base::randomBytes(32);
    }

    bool run() {
        RemoteHost host(family_, remotes_);
        PhoneServer phone(family_, macID_, deviceID_, credentialID_, key_);
        if (host.port() == 0 || phone.port() == 0) {
            std::printf("%s: the servers never listened (TV remote %u, phone %u)\n", family_.name.c_str(),
                        host.port(), phone.port());
            return false;
        }
        std::printf("\n== over %s (servers at %s)\n", family_.name.c_str(), family_.server.c_str());
        for (const auto& kind : floodKinds()) {
            if (!options_.flood.empty() && options_.flood != kind.name) continue;
            flood(kind, kind.target == Target::tvCompanion ? host.port() : phone.port(), host.port(),
                  phone.port());
            std::printf("  TV host: %s, %zu events waiting\n", host.ended() ? "STREAM ENDED" : "running",
                        host.waitingEvents());
            std::fflush(stdout);
        }
        return true;
    }

private:
    static std::string randomSeed() { return base::hexEncode(base::randomBytes(32)); }

    // An address of the family no remote and no flood used before in this run (127.0.2.1 onwards,
    // or fd00:6::2:1 onwards; the floods take 127.16.0.1 and fd00:6::1:0 onwards).
    std::string unprovenAddress() const {
        const auto n = ++unprovenCounter_;
        char text[64];
        if (family_.ipv6) {
            // The remotes' addresses are the prefix's host part and one letter.
            const auto& first = family_.remotes.front();
            std::snprintf(text, sizeof text, "%s2:%x", first.substr(0, first.size() - 1).c_str(), n);
        } else {
            std::snprintf(text, sizeof text, "127.0.%u.%u", 2 + n / 254, 1 + n % 254);
        }
        return text;
    }

    Tries verifyUntil(const Remote& remote, std::uint16_t port, const std::atomic<bool>& stop) const {
        Tries tries;
        const auto index = static_cast<std::size_t>(&remote - remotes_.data());
        std::string address;
        int verifiedFrom = 0;
        while (!stop) {
            const auto started = Clock::now();
            if (remote.newAddressEachTime && (address.empty() || tries.succeeded > verifiedFrom))
                address = unprovenAddress();
            if (!remote.newAddressEachTime) address = family_.remotes.at(index);
            verifiedFrom = tries.succeeded;
            json arguments{{"port", port},
                           {"host", family_.server},
                           {"localAddress", address},
                           {"identifier", remote.identifier},
                           {"seedHex", remote.seedHex},
                           {"timeoutMs", 10000},
                           {"steps", json::array({{{"pairVerify", json::object()}}})}};
            if (remote.messageDelayMs > 0) arguments["delayMs"] = remote.messageDelayMs;
            const auto run = testsupport::runNodePeer("companion-remote.mjs", arguments);
            ++tries.attempts;
            if (const auto verified = run.first("verified")) {
                ++tries.succeeded;
                tries.milliseconds.push_back(verified->value("ms", 0.0));
            }
            // A remote comes back once a second at most, as one whose connections keep ending would.
            std::this_thread::sleep_until(started + remoteReconnectInterval);
        }
        return tries;
    }

    Tries helloUntil(std::uint16_t port, const std::atomic<bool>& stop) const {
        Tries tries;
        const json qr{{"bootstrapKey", base::base64Encode(base::randomBytes(32))},
                      {"sessionID", base::Uuid::random().lowerText()},
                      {"macID", macID_}};
        while (!stop) {
            const json arguments{
                {"port", port},
                {"host", family_.server},
                {"localAddress", family_.phone},
                {"qrPayload", qr.dump()},
                {"deviceID", deviceID_},
                {"deviceName", "Bench phone"},
                {"credentialID", credentialID_},
                {"credentialKeyHex", base::hexEncode(key_)},
                {"timeoutMs", 15000},
                {"steps", json::array({{{"connect", "credential"}},
                                       {{"hello", {{"nonce", base::Uuid::random().lowerText()}}}},
                                       {{"close", true}}})}};
            const auto run = testsupport::runNodePeer("pairing-phone.mjs", arguments);
            ++tries.attempts;
            if (const auto hello = run.first("helloResponse"); hello && hello->value("ok", false)) {
                ++tries.succeeded;
                tries.milliseconds.push_back(hello->value("millisecondsSinceConnect", 0.0));
            }
        }
        return tries;
    }

    // Connections from the remote's address that end before they prove anything: the host counts
    // them against that address.
    void loseConnections(const std::string& address, std::uint16_t port) const {
        for (int i = 0; i < 3; ++i) {
            const int fd = openFrom(family_, &address, port);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (fd >= 0) ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    void flood(const FloodKind& kind, std::uint16_t target, std::uint16_t remotePort,
               std::uint16_t phonePort) const {
        // The previous flood's connections are gone.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        for (std::size_t i = 0; i < remotes_.size(); ++i)
            if (remotes_[i].lostBefore) loseConnections(family_.remotes[i], remotePort);
        const long residentBefore = bench::residentKilobytes();
        const long linesBefore = log_->all;
        const long remoteLinesBefore = log_->remote;
        const long verifiedLinesBefore = log_->remoteVerified;

        bench::Flooder flooder{family_, target, kind.rate, kind.payload};
        std::thread floodThread([&] { flooder(); });
        while (flooder.thread == 0) std::this_thread::yield();
        const double cpuBefore = serverCpuSeconds(flooder.thread);
        const auto began = Clock::now();
        std::atomic<bool> stop{false};
        std::atomic<long> residentPeak = residentBefore;
        std::thread sampler([&] {
            while (!stop) {
                residentPeak = std::max(residentPeak.load(), bench::residentKilobytes());
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        std::this_thread::sleep_for(std::chrono::duration<double>(warmUpSeconds));
        std::vector<Tries> remoteTries(remotes_.size());
        Tries phoneTries;
        std::vector<std::thread> peers;
        for (std::size_t i = 0; i < remotes_.size(); ++i)
            peers.emplace_back([&, i] { remoteTries[i] = verifyUntil(remotes_[i], remotePort, stop); });
        peers.emplace_back([&] { phoneTries = helloUntil(phonePort, stop); });
        std::this_thread::sleep_for(std::chrono::duration<double>(options_.seconds - warmUpSeconds));
        stop = true;
        for (auto& peer : peers) peer.join();
        flooder.running = false;
        floodThread.join();
        sampler.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
        const double cpu = serverCpuSeconds(flooder.thread) - cpuBefore;
        const long lines = log_->all - linesBefore;
        const long remoteLines = log_->remote - remoteLinesBefore;
        const long verifiedLines = log_->remoteVerified - verifiedLinesBefore;

        std::this_thread::sleep_for(std::chrono::duration<double>(settleSeconds));
        std::printf("%-26s reached %5.0f/s (%d opened, %d failed to open) for %.1f s\n", kind.name.c_str(),
                    flooder.opened / seconds, flooder.opened.load(), flooder.failed.load(), seconds);
        for (std::size_t i = 0; i < remotes_.size(); ++i)
            std::printf("  %-40s verified %s\n", remotes_[i].label.c_str(),
                        remoteTries[i].describe().c_str());
        std::printf("  %-40s hello %s\n", "phone", phoneTries.describe().c_str());
        std::printf(
            "  servers' CPU %.1f %% of one processor; resident %.1f MB before, %.1f MB at peak, %.1f MB "
            "%.0f s after; descriptors %zu after\n",
            cpu / seconds * 100, residentBefore / 1024.0, residentPeak / 1024.0,
            bench::residentKilobytes() / 1024.0, settleSeconds, openDescriptors());
        std::printf(
            "  log lines: %ld in the flood, %.0f a minute; TV remote %.0f a minute, %.0f of them the "
            "verified remotes' own\n",
            lines, lines / seconds * 60, remoteLines / seconds * 60, verifiedLines / seconds * 60);
        std::fflush(stdout);
    }

    Family family_;
    const Options& options_;
    std::shared_ptr<CountingLog> log_;
    std::vector<Remote> remotes_;
    mutable std::atomic<unsigned> unprovenCounter_{0};
    std::string macID_;
    std::string deviceID_;
    std::string credentialID_;
    base::Bytes key_;
};

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--flood") options.flood = argv[i + 1];
        if (flag == "--family") options.family = argv[i + 1];
        if (flag == "--seconds") options.seconds = std::max(warmUpSeconds + 2, std::stod(argv[i + 1]));
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parseOptions(argc, argv);
    if (auto reason = testsupport::nodePeerUnavailableReason()) {
        std::cerr << "cannot run: " << *reason << "\n";
        return 2;
    }
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    auto log = std::make_shared<CountingLog>();
    base::setLogSink(log);
    std::printf("machine: %s; load %s; descriptors allowed %llu\n", bench::machineDescription().c_str(),
                bench::loadAverage().c_str(), static_cast<unsigned long long>(files.rlim_cur));
    bool ran = true;
    if (options.family.empty() || options.family == "ipv4")
        ran = FamilyRun(bench::ipv4Family(), options, log).run() && ran;
    if (options.family.empty() || options.family == "ipv6") {
        std::string whyNot;
        const bool made = testsupport::inPrivateAddressPrefix(
            [&](const testsupport::PrivateAddressPrefix& prefix) {
                ran = FamilyRun(bench::ipv6Family(prefix), options, log).run() && ran;
            },
            &whyNot);
        if (!made) std::printf("\nover fd00:6::/64: skipped (%s)\n", whyNot.c_str());
    }
    return ran ? 0 : 1;
}
