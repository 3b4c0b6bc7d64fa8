// The adapter's and the fallback player's readings: bounded runs, strict decoding of what they
// print, and the seek timeline of a reading that can seek.
#include "Orvantis/Media/MediaRemoteReader.hpp"

#include <fstream>
#include <sstream>

#include "Base/Base64.hpp"
#include "Base/Json.hpp"

namespace orvanta {
namespace {

// Compares with six ASCII characters, so the locale plays no part and no byte of a multi-byte
// UTF-8 character can match; a non-breaking space therefore stays in the text.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Makes blank text equal to absent text, so later code can test presence alone: "  Song\n" gives
// "Song", while "   " gives nothing.
std::optional<std::string> trimmedNonEmpty(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view view = *text;
    while (!view.empty() && isSpace(view.front())) view.remove_prefix(1);
    while (!view.empty() && isSpace(view.back())) view.remove_suffix(1);
    if (view.empty()) return std::nullopt;
    return std::string(view);
}

// Reads optional keys of one object; a present value of another type spoils the whole object.
class PayloadFields {
public:
    // Only a reference is kept, so the JSON value must outlive the reader; both decoders hold it
    // in a local declared before this one.
    explicit PayloadFields(const base::Json& object) : object_(object) {}
    bool failed() const { return failed_; }

    // A JSON null counts as a missing key and so never spoils the object. The returned pointer
    // leads into the object and is good only as long as that is.
    const base::Json* present(std::string_view key) const {
        const auto found = object_.find(std::string(key));
        if (found == object_.end() || found->is_null()) return nullptr;
        return &*found;
    }
    std::optional<std::string> text(std::string_view key) {
        const auto* value = present(key);
        if (!value) return std::nullopt;
        if (!value->is_string()) return fail<std::string>();
        return value->get<std::string>();
    }
    std::optional<double> number(std::string_view key) {
        const auto* value = present(key);
        if (!value) return std::nullopt;
        // Integers pass as well: 180 reads as 180.0, whereas the string "180" spoils the object.
        if (!value->is_number()) return fail<double>();
        return value->get<double>();
    }
    std::optional<bool> flag(std::string_view key) {
        const auto* value = present(key);
        if (!value) return std::nullopt;
        if (!value->is_boolean()) return fail<bool>();
        return value->get<bool>();
    }
    std::optional<std::int32_t> processIdentifier(std::string_view key) {
        const auto* value = present(key);
        if (!value) return std::nullopt;
        // A fraction such as 12.5, or an integer too large for 32 bits such as 3000000000, spoils
        // the object, so a cut-off number can never name some other process.
        if (!value->is_number_integer()) return fail<std::int32_t>();
        auto number = base::detail::integralValue<std::int32_t>(*value);
        if (!number) return fail<std::int32_t>();
        return *number;
    }
    // An item identifier takes any value: a string as it is, a 64-bit integer as decimal text.
    std::optional<std::string> identifier(std::string_view key) const {
        // Unlike the other readers this one never calls fail: a value of another type merely gives
        // no identifier. That is why decodeReading may still call it after its check of failed().
        const auto* value = present(key);
        if (!value) return std::nullopt;
        if (value->is_string()) return value->get<std::string>();
        if (value->is_number_integer()) {
            if (auto number = base::detail::integralValue<std::int64_t>(*value))
                return std::to_string(*number);
        }
        return std::nullopt;
    }

private:
    // The empty result looks just like a missing key; only the mark tells them apart. It is never
    // cleared, so a decoder can read its keys first and check failed() once.
    template <class T>
    std::optional<T> fail() {
        failed_ = true;
        return std::nullopt;
    }
    const base::Json& object_;
    bool failed_ = false;
};

// Drops line breaks and other foreign characters ahead of decoding: "QUJD\nREVG" becomes
// "QUJDREVG". Padding is kept wherever it stands.
std::string onlyBase64Alphabet(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (const char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
            c == '/' || c == '=')
            kept.push_back(c);
    }
    return kept;
}

}  // namespace

MediaRemoteReader::MediaRemoteReader(platform::BoundedProcessExecuting& executor, Locations locations,
                                     const base::ControlTimeSource& clock, ArtworkEncoder encodeArtwork)
    : executor_(executor),
      locations_(std::move(locations)),
      clock_(clock),
      encodeArtwork_(std::move(encodeArtwork)) {}

std::optional<std::string> MediaRemoteReader::runAdapter(const std::vector<std::string>& words,
                                                         const std::function<bool()>& mayLaunch) const {
    if (!locations_.script || !locations_.framework) return std::nullopt;
    platform::BoundedProcessRequest request{locations_.script->string(),
                                            {locations_.framework->string()},
                                            adapterTimeout,
                                            stdoutLimit,
                                            stderrLimit,
                                            nullptr};
    // The words go after the property file's path, which is already the first argument; the
    // adapter's command line depends on this order.
    request.arguments.insert(request.arguments.end(), words.begin(), words.end());
    auto output = executor_.run(request, mayLaunch);
    // Without success the output is dropped, so text from a failed run never reaches the decoder.
    if (!platform::succeeded(output)) return std::nullopt;
    return std::move(output->stdoutData);
}

std::optional<MediaRemoteNowPlayingInfo> MediaRemoteReader::readSystem() {
    auto output = runAdapter({"get", "--now"});
    if (!output) return std::nullopt;
    // The uptime is taken once the adapter has ended, and a seek timeline counts its position as
    // observed at that moment.
    return decodeReading(*output, clock_.uptime());
}

bool MediaRemoteReader::perform(const std::vector<std::string>& words,
                                const std::function<bool()>& mayLaunch) const {
    // What the adapter printed is ignored: a successful run with empty output still holds a value
    // and so counts as accepted.
    return runAdapter(words, mayLaunch).has_value();
}

bool MediaRemoteReader::systemSeekFixEnabled() const {
    if (!locations_.framework) return false;
    // Opening the file at each call lets an edited switch take effect without a restart. A missing
    // file, broken JSON, an absent key, the number 1 or the string "true" all leave seeking off.
    std::ifstream file(*locations_.framework, std::ios::binary);
    if (!file) return false;
    std::ostringstream text;
    text << file.rdbuf();
    auto json = base::parseJson(text.str());
    if (!json || !json->is_object()) return false;
    const auto found = json->find(std::string(seekSwitchKey));
    return found != json->end() && found->is_boolean() && found->get<bool>();
}

std::optional<MediaRemoteNowPlayingInfo> MediaRemoteReader::decodeReading(std::string_view output,
                                                                          double observedAt) {
    auto json = base::parseJson(output);
    if (!json) return std::nullopt;
    // A null is an answer, "nothing plays", and gives a present reading with isSystemSession
    // false. Broken JSON or another type is no answer and gives an absent one.
    if (json->is_null()) return MediaRemoteNowPlayingInfo{};
    if (!json->is_object()) return std::nullopt;
    PayloadFields fields(*json);
    const auto processIdentifier = fields.processIdentifier("processIdentifier");
    const auto title = fields.text("title");
    const auto artist = fields.text("artist");
    const auto album = fields.text("album");
    const auto duration = fields.number("duration");
    const auto elapsedTime = fields.number("elapsedTime");
    const auto elapsedTimeNow = fields.number("elapsedTimeNow");
    const auto playingFlag = fields.flag("playing");
    const auto playbackRate = fields.number("playbackRate");
    const auto bundleIdentifier = fields.text("bundleIdentifier");
    const auto artworkData = fields.text("artworkData");
    (void)fields.text("artworkMimeType");
    const auto isLiveStream = fields.flag("isLiveStream");
    // One value of the wrong type discards the whole reading. The check has to follow the typed
    // reads above, since each of them may set the mark.
    if (fields.failed()) return std::nullopt;

    MediaRemoteNowPlayingInfo info;
    info.isSystemSession = true;
    // The explicit flag wins over the rate: playing false with rate 1 is paused. Without the flag,
    // rate 0 means paused and 0.5 playing; with neither, the state stays unknown.
    info.playing =
        playingFlag ? playingFlag : (playbackRate ? std::optional(*playbackRate > 0) : std::nullopt);
    info.bundleIdentifier = bundleIdentifier;
    info.processIdentifier = processIdentifier;

    const auto trimmedTitle = trimmedNonEmpty(title);
    const auto trimmedArtist = trimmedNonEmpty(artist);
    const auto trimmedAlbum = trimmedNonEmpty(album);
    // A duration alone is enough for a track, even a duration of 0, because presence is tested and
    // not the value.
    if (trimmedTitle || trimmedArtist || trimmedAlbum || duration) {
        TrackInfo track{trimmedTitle, trimmedArtist, trimmedAlbum, duration,
                        elapsedTimeNow ? elapsedTimeNow : elapsedTime};
        track.artworkData = optimizedArtwork(artworkData);
        // The type reported by the adapter is not passed on, because the artwork kept here is the
        // encoder's JPEG output.
        if (track.artworkData) track.artworkMimeType = "image/jpeg";
        track.bundleIdentifier = bundleIdentifier;
        info.track = std::move(track);
    }

    // While playing, or in an unknown state, only elapsedTimeNow will do, since elapsedTime may
    // lag behind a moving position. When paused the position stands still, so elapsedTime can
    // serve too.
    const auto position =
        elapsedTimeNow ? elapsedTimeNow : (info.playing == false ? elapsedTime : std::nullopt);
    const auto content = trimmedNonEmpty(fields.identifier("contentItemIdentifier"));
    const auto unique = trimmedNonEmpty(fields.identifier("uniqueIdentifier"));
    std::optional<std::string> metadata;
    // Encoding the four texts as a JSON array keeps their borders: title "A", artist "B C" differs
    // from title "A B", artist "C". A title alone gives ["A","","",""]; without a title there is
    // no metadata.
    if (trimmedTitle) {
        auto text = base::encodeJson(
            base::Json::array({*trimmedTitle, artist.value_or(""), album.value_or(""), unique.value_or("")}));
        if (text) metadata = std::move(*text);
    }
    std::optional<std::string> identity;
    // The first identifier at hand wins, and its prefix keeps the kinds apart: content "7" gives
    // "content:7", unique 7 gives "unique:7", and the two never compare equal.
    if (content) {
        identity = "content:" + *content;
    } else if (unique) {
        identity = "unique:" + *unique;
    } else if (metadata) {
        identity = "metadata:" + *metadata;
    }
    // Here info.playing is tested for presence, so a paused session can get a timeline as well.
    // Without a reported rate, 1.0 is taken for playing and 0.0 for paused. A live stream gets
    // none.
    if (isLiveStream != true && info.playing && position && duration && identity) {
        SystemMediaSeekTimeline timeline{
            *identity,  *position, *duration, *info.playing, playbackRate.value_or(*info.playing ? 1.0 : 0.0),
            observedAt, metadata};
        // A timeline that fails its own check is left out, while the rest of the reading is still
        // returned.
        if (timeline.isValid()) info.seekTimeline = std::move(timeline);
    }
    return info;
}

// Remembers the last image only, so repeated readings of one track do not encode its artwork
// again. It writes the cache without a lock, which is why readings must stay on one serial queue.
std::optional<std::string> MediaRemoteReader::optimizedArtwork(const std::optional<std::string>& text) {
    std::optional<base::Bytes> decoded;
    // The limit applies to the raw text, stray characters included, before any decoding work;
    // 10666668 characters decode to at most 8000001 bytes.
    if (text && text->size() <= artworkTextLimit) decoded = base::base64Decode(onlyBase64Alphabet(*text));
    if (!decoded) {
        // Missing, oversized or undecodable artwork also empties the cache, so the same image is
        // encoded anew if it comes back.
        cachedArtworkKey_.reset();
        cachedOptimizedArtwork_.reset();
        return std::nullopt;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(decoded->data()), decoded->size());
    const ArtworkCacheKey key{decoded->size(), std::hash<std::string_view>{}(bytes)};
    // An empty cache never equals a key. A hit may return nothing, because a failed encoding is
    // remembered too and not tried again for the same image.
    if (cachedArtworkKey_ == key) return cachedOptimizedArtwork_;
    std::optional<std::string> result;
    if (encodeArtwork_) {
        if (auto jpeg = encodeArtwork_(bytes)) result = base::base64Encode(std::string_view(*jpeg));
    }
    cachedArtworkKey_ = key;
    cachedOptimizedArtwork_ = result;
    return result;
}

MusicNowPlayingReader::MusicNowPlayingReader(platform::BoundedProcessExecuting& executor,
                                             std::filesystem::path tool, std::function<bool()> isRunning)
    : executor_(executor), tool_(std::move(tool)), isRunning_(std::move(isRunning)) {}

namespace {

// One expression: the player's state, and its position and current track where it can tell.
constexpr std::string_view musicScript =
    "(() => { const music = Application('Music'); const result = { state: String(music.playerState()) };"
    " try { result.position = Number(music.playerPosition()); } catch (e) {}"
    " try { const track = music.currentTrack(); result.title = String(track.name());"
    " result.artist = String(track.artist()); result.album = String(track.album());"
    " result.duration = Number(track.duration()); } catch (e) {}"
    " return JSON.stringify(result); })()";

}  // namespace

std::optional<MediaRemoteNowPlayingInfo> MusicNowPlayingReader::readAppleMusicNowPlaying() const {
    if (tool_.empty()) return std::nullopt;
    platform::BoundedProcessRequest request{tool_.string(),
                                            {"-l", "JavaScript", "-e", std::string(musicScript)},
                                            scriptTimeout,
                                            MediaRemoteReader::stdoutLimit,
                                            MediaRemoteReader::stderrLimit,
                                            nullptr};
    // No launch guard is passed, as this run only reads the player and carries no command.
    auto output = executor_.run(request);
    if (!platform::succeeded(output)) return std::nullopt;
    return decodeReading(output->stdoutData);
}

// Leaves isSystemSession false and seekTimeline empty, which marks the reading as the fallback
// player's and keeps it from being seekable.
std::optional<MediaRemoteNowPlayingInfo> MusicNowPlayingReader::decodeReading(std::string_view output) {
    auto json = base::parseJson(output);
    if (!json || !json->is_object()) return std::nullopt;
    PayloadFields fields(*json);
    const auto state = fields.text("state");
    const auto title = trimmedNonEmpty(fields.text("title"));
    const auto artist = trimmedNonEmpty(fields.text("artist"));
    const auto album = trimmedNonEmpty(fields.text("album"));
    // The script's JSON.stringify prints a number that is not finite as null, so such a duration
    // or position arrives as absent and does not spoil the object.
    const auto duration = fields.number("duration");
    const auto position = fields.number("position");
    // Only the state is required: the script catches errors around the position and the track, so
    // those keys may be missing from a good answer.
    if (fields.failed() || !state) return std::nullopt;
    std::string normalized = trimmedNonEmpty(state).value_or("");
    // std::tolower is undefined for negative values other than EOF, hence the detour through
    // unsigned char for bytes above 127.
    for (auto& c : normalized) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    MediaRemoteNowPlayingInfo info;
    // Winding counts as playing, so " Fast Forwarding" gives true after trimming and lowering. Any
    // other state, a blank one included, gives false and never an unknown state.
    info.playing = normalized == "playing" || normalized == "fast forwarding" || normalized == "rewinding";
    if (title || artist || album || duration) {
        TrackInfo track{title, artist, album, duration, position};
        // Only the track names the player; the reading's own bundleIdentifier and
        // processIdentifier stay empty.
        track.bundleIdentifier = std::string(bundleIdentifier);
        info.track = std::move(track);
    }
    return info;
}

}  // namespace orvanta
