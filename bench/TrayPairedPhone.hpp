#pragma once

// A phone paired with the running program the way a user pairs one: the program's icon in the
// desktop's tray is right-clicked, its "Pair a Phone…" row chosen from the keyboard, the QR code
// read off the pairing window as the screen shows it (ImageMagick's import and zbarimg), and the
// independent Node phone (tests/peers/pairing-phone.mjs) scans it, takes its credential and
// finalises the pairing.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "Base/Bytes.hpp"
#include "Base/Json.hpp"
#include "Base/Uuid.hpp"
#include "Support/NodePeer.hpp"

namespace bench {

struct TrayPairedPhone {
    std::string deviceID;
    std::string credentialID;
    base::Bytes key;
    // The computer's identifier, as its QR code names it.
    std::string macID;

    // Pairs through the tray of `display`; `folder` holds the screen captures. Says in `failure`
    // which step did not come.
    static std::optional<TrayPairedPhone> pair(const std::string& display,
                                               const std::filesystem::path& folder, std::string& failure) {
        const auto icon = waitFor([&] { return dockedIcon(display); });
        if (!icon) {
            failure = "the program's icon never docked in the tray";
            return std::nullopt;
        }
        // The menu opens at the icon; with nothing chosen yet, Down goes over its rows from the top:
        // the keep-awake and TV-remote submenus, Settings, then "Pair a Phone…".
        run(display, "mousemove " + std::to_string(icon->first) + " " + std::to_string(icon->second) +
                         " click 3 sleep 0.5 key Down Down Down Down Return");
        const auto window = waitFor([&] { return visibleWindow(display, "Pair a Phone"); });
        if (!window) {
            failure = "choosing \"Pair a Phone…\" in the tray's menu showed no pairing window";
            return std::nullopt;
        }
        const auto capture = folder / "pairing-window.png";
        const auto qr = waitFor([&]() -> std::optional<std::string> {
            const auto text =
                output("DISPLAY=" + display + " import -window " + *window + " '" + capture.string() +
                       "' >/dev/null 2>&1 && zbarimg --raw -q '" + capture.string() + "' 2>/dev/null");
            if (text.find("bootstrapKey") == std::string::npos) return std::nullopt;
            return text.substr(0, text.find_last_not_of("\r\n") + 1);
        });
        if (!qr) {
            failure = "no QR code could be read off the pairing window";
            return std::nullopt;
        }
        const auto payload = base::Json::parse(*qr, nullptr, false);
        if (payload.is_discarded() || !payload.contains("endpoints") || payload["endpoints"].empty()) {
            failure = "the QR code holds no endpoint: " + *qr;
            return std::nullopt;
        }
        TrayPairedPhone phone;
        phone.deviceID = base::Uuid::random().upperText();
        phone.macID = payload.value("macID", "");
        base::Json steps = base::Json::array();
        for (base::Json step :
             {base::Json{{"connect", "bootstrap"}}, base::Json{{"challenge", base::Json::object()}},
              base::Json{{"bootstrap", base::Json::object()}}, base::Json{{"close", true}},
              base::Json{{"connect", "credential"}}, base::Json{{"hello", {{"nonce", "bench"}}}},
              base::Json{{"transaction", {{"action", "prepare"}}}},
              base::Json{{"transaction", {{"action", "finalize"}}}},
              base::Json{{"command", {{"action", "ping"}}}}})
            steps.push_back(step);
        const auto pairing =
            testsupport::runNodePeer("pairing-phone.mjs", {{"port", payload["endpoints"][0].value("port", 0)},
                                                           {"qrPayload", *qr},
                                                           {"deviceID", phone.deviceID},
                                                           {"deviceName", "Bench phone"},
                                                           {"steps", steps}});
        const auto credential = pairing.first("credential");
        const auto result = pairing.first("result");
        if (!credential || !credential->at("credentialID").is_string() || !result ||
            !result->at("result").value("ok", false)) {
            failure = "the phone did not pair: " + base::Json(pairing.events).dump();
            return std::nullopt;
        }
        phone.credentialID = credential->at("credentialID").get<std::string>();
        phone.key = base::hexDecode(credential->at("keyHex").get<std::string>()).value_or(base::Bytes{});
        // The window's own work once the phone has paired is done before anything is measured.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return phone;
    }

private:
    static std::string output(const std::string& command) {
        std::string text;
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
        if (!pipe) return text;
        char chunk[4096];
        while (const auto read = std::fread(chunk, 1, sizeof chunk, pipe.get())) text.append(chunk, read);
        return text;
    }

    static void run(const std::string& display, const std::string& arguments) {
        output("DISPLAY=" + display + " xdotool " + arguments + " >/dev/null 2>&1");
    }

    template <typename Look>
    static auto waitFor(Look look) -> decltype(look()) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            if (auto found = look()) return found;
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // The centre of the program's one small visible window: its icon docked in the tray.
    static std::optional<std::pair<int, int>> dockedIcon(const std::string& display) {
        const auto text =
            output("DISPLAY=" + display +
                   " xdotool search --onlyvisible --class '^Orvanta$' getwindowgeometry --shell %@ "
                   "2>/dev/null");
        int x = 0, y = 0, width = 0, value = 0;
        std::size_t start = 0;
        while (start < text.size()) {
            const auto end = text.find('\n', start);
            const auto line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            start = end == std::string::npos ? text.size() : end + 1;
            if (std::sscanf(line.c_str(), "X=%d", &value) == 1) x = value;
            if (std::sscanf(line.c_str(), "Y=%d", &value) == 1) y = value;
            if (std::sscanf(line.c_str(), "WIDTH=%d", &value) == 1) width = value;
            if (std::sscanf(line.c_str(), "HEIGHT=%d", &value) == 1 && width > 0 && width <= 64 &&
                value <= 64)
                return std::pair{x + width / 2, y + value / 2};
        }
        return std::nullopt;
    }

    static std::optional<std::string> visibleWindow(const std::string& display, const std::string& title) {
        const auto text = output("DISPLAY=" + display + " xdotool search --onlyvisible --name '^" + title +
                                 "$' 2>/dev/null");
        const auto end = text.find('\n');
        if (text.empty() || end == 0) return std::nullopt;
        return text.substr(0, end);
    }
};

}  // namespace bench
