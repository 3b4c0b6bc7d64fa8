// The now-playing adapter: reads and drives the session's media player over MPRIS on the session
// bus. Command lines (the first argument is the adapter's property file):
//   orvanta-nowplaying-adapter PROPERTIES get --now        prints null or the now-playing object
//   orvanta-nowplaying-adapter PROPERTIES send NUMBER      play 0, pause 1, toggle 2, next 4, previous 5
//   orvanta-nowplaying-adapter PROPERTIES seek MICROSECONDS
// Exit status 0 only when the reading was printed or the player accepted the command. The player
// chosen is the one playing, else a paused one, else none; a stopped player plays nothing. The
// property file may name the bus ("busAddress"); without it the user's session bus is used.
#include <systemd/sd-bus.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Base/Base64.hpp"
#include "Base/Json.hpp"

namespace {

using base::Json;

// The trailing dot belongs to the prefix: applicationName cuts exactly this many characters off a
// name to reach the player's own part.
constexpr std::string_view mprisPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* mprisPath = "/org/mpris/MediaPlayer2";
constexpr const char* playerInterface = "org.mpris.MediaPlayer2.Player";
// Artwork is read only from a local file, and only up to this size.
constexpr std::uintmax_t artworkFileLimit = 8 * 1024 * 1024;

// Messages still queued are sent before the connection closes. The connection is released on every
// way out of main once it is open.
struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

// Holds the two outputs of one bus call, the error and the reply, and frees both however the
// calling function returns. Use one for each call: sd-bus expects the error it is handed to be
// unset, and a second reply would overwrite the pointer to the first.
class Call {
public:
    Call() = default;
    ~Call() {
        sd_bus_error_free(&error_);
        sd_bus_message_unref(reply_);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    sd_bus_error* error() { return &error_; }
    sd_bus_message** reply() { return &reply_; }
    // Hands the reply over to the caller and clears the pointer, so that the destructor does not
    // release the same reference again. It gives an empty Message when no reply arrived.
    Message take() { return Message(std::exchange(reply_, nullptr)); }

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
    sd_bus_message* reply_ = nullptr;
};

// Reads the next complete value of a message into JSON; null for what it cannot represent.
Json readValue(sd_bus_message* message) {
    char type = 0;
    const char* contents = nullptr;
    // Zero means the end of the current container and a negative result an error; both become null
    // without moving the read position. For a container, contents receives the signature inside
    // it, for instance "{sv}" for an array of type a{sv}.
    if (sd_bus_message_peek_type(message, &type, &contents) <= 0) return nullptr;
    switch (type) {
        case 's':
        case 'o':
        case 'g': {
            const char* text = nullptr;
            if (sd_bus_message_read_basic(message, type, &text) < 0 || !text) return nullptr;
            return std::string(text);
        }
        case 'b': {
            // sd-bus stores a boolean through an int pointer, so a bool variable here would be
            // overrun.
            int value = 0;
            if (sd_bus_message_read_basic(message, type, &value) < 0) return nullptr;
            return value != 0;
        }
        case 'd': {
            double value = 0;
            if (sd_bus_message_read_basic(message, type, &value) < 0) return nullptr;
            return value;
        }
        case 'x': {
            std::int64_t value = 0;
            if (sd_bus_message_read_basic(message, type, &value) < 0) return nullptr;
            return value;
        }
        case 't': {
            std::uint64_t value = 0;
            if (sd_bus_message_read_basic(message, type, &value) < 0) return nullptr;
            return value;
        }
        case 'i': {
            std::int32_t value = 0;
            if (sd_bus_message_read_basic(message, type, &value) < 0) return nullptr;
            return value;
        }
        case 'u': {
            std::uint32_t value = 0;
            if (sd_bus_message_read_basic(message, type, &value) < 0) return nullptr;
            return value;
        }
        case 'v': {
            // A variant is unwrapped: the result is the value inside it, with no trace of the
            // wrapper. The container has to be left again, or the next read would start in the
            // wrong place.
            if (sd_bus_message_enter_container(message, 'v', contents) < 0) return nullptr;
            Json value = readValue(message);
            sd_bus_message_exit_container(message);
            return value;
        }
        case 'a': {
            if (sd_bus_message_enter_container(message, 'a', contents) < 0) return nullptr;
            const std::string inner(contents);
            // An array of dictionary entries becomes an object, other arrays become lists. For
            // a{sv} the element signature is "{sv}", and stripping the braces gives "sv", the form
            // in which an entry is opened.
            if (inner.size() > 2 && inner.front() == '{') {
                const std::string entry = inner.substr(1, inner.size() - 2);
                Json object = Json::object();
                while (sd_bus_message_enter_container(message, 'e', entry.c_str()) > 0) {
                    Json key = readValue(message);
                    // The value is read even when the key turns out not to be a string, so that
                    // the entry is consumed before it is left. Such an entry is then dropped,
                    // since object keys are strings here.
                    Json value = readValue(message);
                    sd_bus_message_exit_container(message);
                    if (key.is_string()) object[key.get<std::string>()] = std::move(value);
                }
                sd_bus_message_exit_container(message);
                return object;
            }
            Json list = Json::array();
            // With false the question concerns the current array and not the whole message. An
            // error is negative and also ends the loop.
            while (sd_bus_message_at_end(message, false) == 0) {
                list.push_back(readValue(message));
            }
            sd_bus_message_exit_container(message);
            return list;
        }
        default: {
            // Structures and other types carry nothing a reading uses.
            const std::string signature =
                type == 'r' ? "(" + std::string(contents ? contents : "") + ")" : std::string(1, type);
            // The value must still be stepped over, or the values after it would be read from the
            // wrong position. A structure needs its full signature for this: contents "si" becomes
            // "(si)".
            sd_bus_message_skip(message, signature.c_str());
            return nullptr;
        }
    }
}

// Asks the bus daemon for the names in use and keeps those under the MPRIS prefix. A failed call
// gives an empty list, which callers treat as no player running.
std::vector<std::string> playerNames(sd_bus* bus) {
    Call call;
    std::vector<std::string> names;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListNames", call.error(), call.reply(), "") < 0)
        return names;
    auto reply = call.take();
    const Json all = readValue(reply.get());
    if (!all.is_array()) return names;
    for (const auto& name : all)
        if (name.is_string() && name.get<std::string>().starts_with(mprisPrefix)) names.push_back(name);
    // The bus promises no order, so sorting makes the choice between several players in the same
    // state the same from one run to the next.
    std::ranges::sort(names);
    return names;
}

// Fetches all properties of one interface in a single call, so that status, position and metadata
// come from one reply. A failure gives an empty object, which lets callers look up keys without a
// separate check; a player that does not answer then simply has no status and is passed over.
Json properties(sd_bus* bus, const std::string& name, const char* interface) {
    Call call;
    if (sd_bus_call_method(bus, name.c_str(), mprisPath, "org.freedesktop.DBus.Properties", "GetAll",
                           call.error(), call.reply(), "s", interface) < 0)
        return Json::object();
    auto reply = call.take();
    Json all = readValue(reply.get());
    return all.is_object() ? all : Json::object();
}

// A missing key and a value of another type both give the empty string, so callers need only one
// test.
std::string text(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

struct Player {
    std::string name;
    Json player;  // the Player interface's properties
};

// The player that plays, else a paused one; a stopped player has nothing to offer.
std::optional<Player> choosePlayer(sd_bus* bus) {
    std::optional<Player> paused;
    for (const auto& name : playerNames(bus)) {
        Json player = properties(bus, name, playerInterface);
        const auto status = text(player, "PlaybackStatus");
        // The first playing one in name order ends the search, and the players after it are not
        // asked at all.
        if (status == "Playing") return Player{name, std::move(player)};
        // Only the first paused player is remembered; the search goes on, because a later one may
        // be playing.
        if (status == "Paused" && !paused) paused = Player{name, std::move(player)};
    }
    return paused;
}

// MPRIS counts time in microseconds: 215000000 becomes 215.0. Any JSON number is accepted, since
// players differ in the integer type they send.
std::optional<double> seconds(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    return value.get<double>() / 1'000'000.0;
}

// Turns a file address into the Base64 text of the file. Addresses of other kinds, such as https,
// give none, so nothing is fetched over the network.
std::optional<std::string> localArtwork(const std::string& url) {
    constexpr std::string_view scheme = "file://";
    if (!url.starts_with(scheme)) return std::nullopt;
    std::string path;
    // Percent-escapes are undone; anything else in the address is taken as it is.
    for (std::size_t i = scheme.size(); i < url.size(); ++i) {
        // An escape needs two characters after the percent sign, so a "%2" at the very end is
        // copied as it stands.
        if (url[i] == '%' && i + 2 < url.size()) {
            int value = 0;
            const auto [end, error] = std::from_chars(url.data() + i + 1, url.data() + i + 3, value, 16);
            // Both digits must have been used: "%20" gives 32, a space, while "%4g" stops after
            // the 4 and is copied unchanged.
            if (error == std::errc{} && end == url.data() + i + 3) {
                path.push_back(static_cast<char>(value));
                i += 2;
                continue;
            }
        }
        path.push_back(url[i]);
    }
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // Size and kind are checked before opening, so an oversized file is not loaded and a pipe or
    // device is not opened. The error is tested first because the size means nothing after a
    // failure.
    if (error || size > artworkFileLimit || !std::filesystem::is_regular_file(path, error))
        return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) return std::nullopt;
    return base::base64Encode(std::string_view(bytes));
}

std::optional<std::int32_t> processIdentifier(sd_bus* bus, const std::string& name) {
    Call call;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", call.error(), call.reply(), "s", name.c_str()) < 0)
        return std::nullopt;
    auto reply = call.take();
    std::uint32_t pid = 0;
    // The bus reports an unsigned number, while the result is signed. Zero and values above
    // 0x7fffffff are refused rather than turned into a negative identifier.
    if (sd_bus_message_read(reply.get(), "u", &pid) < 0 || pid == 0 || pid > 0x7fffffff) return std::nullopt;
    return static_cast<std::int32_t>(pid);
}

// The application a player belongs to: its desktop entry, else the name it took on the bus.
std::string applicationName(sd_bus* bus, const std::string& name) {
    const auto root = properties(bus, name, "org.mpris.MediaPlayer2");
    auto entry = text(root, "DesktopEntry");
    if (!entry.empty()) return entry;
    // Names come from playerNames, so the prefix is present.
    // "org.mpris.MediaPlayer2.vlc.instance42" leaves "vlc.instance42" and then "vlc"; without a
    // further dot the whole suffix is kept.
    auto suffix = name.substr(mprisPrefix.size());
    return suffix.substr(0, suffix.find('.'));
}

// Builds the reading from the chosen player's one set of properties plus two further questions to
// the bus, for the application and the process. Without a player the result is null. Apart from
// bundleIdentifier and playing, a field that is absent or unusable is left out rather than filled
// with a placeholder.
Json nowPlaying(sd_bus* bus) {
    const auto chosen = choosePlayer(bus);
    if (!chosen) return nullptr;
    const auto& player = chosen->player;
    const Json metadata =
        player.contains("Metadata") && player["Metadata"].is_object() ? player["Metadata"] : Json::object();
    Json out = Json::object();
    out["bundleIdentifier"] = applicationName(bus, chosen->name);
    if (auto pid = processIdentifier(bus, chosen->name)) out["processIdentifier"] = *pid;
    const bool playing = text(player, "PlaybackStatus") == "Playing";
    out["playing"] = playing;
    if (auto rate = player.find("Rate"); rate != player.end() && rate->is_number())
        out["playbackRate"] = playing ? rate->get<double>() : 0.0;
    if (auto title = text(metadata, "xesam:title"); !title.empty()) out["title"] = title;
    if (auto album = text(metadata, "xesam:album"); !album.empty()) out["album"] = album;
    if (auto artists = metadata.find("xesam:artist"); artists != metadata.end() && artists->is_array()) {
        // The artists arrive as a list and leave as one text: "A" and "B" become "A, B". Entries
        // that are not strings are skipped without leaving a stray comma.
        std::string joined;
        for (const auto& artist : *artists) {
            if (!artist.is_string()) continue;
            if (!joined.empty()) joined += ", ";
            joined += artist.get<std::string>();
        }
        if (!joined.empty()) out["artist"] = joined;
    }
    if (auto length = metadata.find("mpris:length"); length != metadata.end()) {
        // A length of zero or less is treated as unknown and omitted.
        if (auto duration = seconds(*length); duration && *duration > 0) out["duration"] = *duration;
    }
    if (auto position = player.find("Position"); position != player.end()) {
        // Right after a track change a player may report a position slightly before the start.
        if (auto elapsed = seconds(*position)) out["elapsedTimeNow"] = std::max(*elapsed, 0.0);
    }
    if (auto track = text(metadata, "mpris:trackid"); !track.empty()) out["contentItemIdentifier"] = track;
    if (auto art = text(metadata, "mpris:artUrl"); !art.empty()) {
        if (auto data = localArtwork(art)) out["artworkData"] = *data;
    }
    return out;
}

// True means that the player answered without an error, not that its state has already changed.
// The call blocks until the reply or the bus timeout.
bool callPlayer(sd_bus* bus, const std::string& name, const char* method) {
    Call call;
    return sd_bus_call_method(bus, name.c_str(), mprisPath, playerInterface, method, call.error(),
                              call.reply(), "") >= 0;
}

bool send(sd_bus* bus, std::string_view number) {
    const auto chosen = choosePlayer(bus);
    if (!chosen) return false;
    // The number is compared as text, so "01" is not "1". Any other text, "3" included, leaves the
    // method null, and no call is made.
    const char* method = number == "0"   ? "Play"
                         : number == "1" ? "Pause"
                         : number == "2" ? "PlayPause"
                         : number == "4" ? "Next"
                         : number == "5" ? "Previous"
                                         : nullptr;
    return method && callPlayer(bus, chosen->name, method);
}

bool seek(sd_bus* bus, std::string_view microsecondsText) {
    std::int64_t microseconds = 0;
    const auto [end, error] = std::from_chars(
        microsecondsText.data(), microsecondsText.data() + microsecondsText.size(), microseconds);
    // The whole argument must be a number: "12a" stops early and is refused, as are empty text,
    // overflow and negative positions. This happens before any player is asked.
    if (error != std::errc{} || end != microsecondsText.data() + microsecondsText.size() || microseconds < 0)
        return false;
    const auto chosen = choosePlayer(bus);
    if (!chosen) return false;
    const Json metadata = chosen->player.value("Metadata", Json::object());
    const auto track = text(metadata, "mpris:trackid");
    Call call;
    // SetPosition takes an absolute position and the track it is meant for. If the player refuses
    // it, or the track text is not a valid object path, control falls through to the relative move
    // below.
    if (!track.empty() &&
        sd_bus_call_method(bus, chosen->name.c_str(), mprisPath, playerInterface, "SetPosition", call.error(),
                           call.reply(), "ox", track.c_str(), microseconds) >= 0)
        return true;
    // Without a track identity the player is moved relative to where it stands.
    const auto position = chosen->player.find("Position");
    if (position == chosen->player.end() || !position->is_number()) return false;
    // A fresh Call is needed because the first may still hold the error from SetPosition.
    Call relative;
    // Seek takes an offset: a target of 90000000 with the player at 60000000 sends 30000000, and a
    // target of 10000000 sends -50000000, a move backwards.
    return sd_bus_call_method(bus, chosen->name.c_str(), mprisPath, playerInterface, "Seek", relative.error(),
                              relative.reply(), "x", microseconds - position->get<std::int64_t>()) >= 0;
}

// An unreadable file, invalid JSON and JSON that is not an object all give an empty object, which
// makes openBus fall back to the user's session bus.
Json readProperties(const char* path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return Json::object();
    std::ostringstream content;
    content << file.rdbuf();
    auto json = base::parseJson(content.str());
    return json && json->is_object() ? *json : Json::object();
}

Bus openBus(const Json& properties) {
    sd_bus* bus = nullptr;
    const auto address = properties.find("busAddress");
    if (address != properties.end() && address->is_string()) {
        if (sd_bus_new(&bus) < 0) return nullptr;
        // Ownership is taken before the connection is configured, so that each early return below
        // releases it.
        Bus owned(bus);
        // Address and client mode must be set before the start. Client mode makes the connection
        // register with the bus daemon, without which calls to named peers would not be routed.
        if (sd_bus_set_address(bus, address->get<std::string>().c_str()) < 0 ||
            sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0)
            return nullptr;
        return owned;
    }
    if (sd_bus_open_user(&bus) < 0) return nullptr;
    return Bus(bus);
}

}  // namespace

// Status 2 stands for a command line that is not understood, 1 for a failed operation. The bus is
// opened before the words are examined, so an unknown command gives 1 when the bus cannot be
// reached.
int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::vector<std::string_view> words(argv + 2, argv + argc);
    auto bus = openBus(readProperties(argv[1]));
    if (!bus) return 1;
    if (words.size() == 2 && words[0] == "get" && words[1] == "--now") {
        auto text = base::encodeJson(nowPlaying(bus.get()));
        if (!text) return 1;
        std::cout << *text << '\n';
        return std::cout.good() ? 0 : 1;
    }
    if (words.size() == 2 && words[0] == "send") return send(bus.get(), words[1]) ? 0 : 1;
    if (words.size() == 2 && words[0] == "seek") return seek(bus.get(), words[1]) ? 0 : 1;
    return 2;
}
