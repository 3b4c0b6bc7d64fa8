#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/ControlTimeSource.hpp"
#include "Orvantis/Media/MediaRemoteNowPlayingInfo.hpp"
#include "Platform/BoundedProcess.hpp"

namespace orvanta {

// Runs the now-playing adapter as a bounded child process and turns what it prints into readings.
// The adapter is our own program: `script` is its executable and `framework` its property file
// (JSON), which also carries the seek switch. The command lines are
//   script framework get --now        one JSON value: null, or the now-playing object
//   script framework send NUMBER      play 0, pause 1, toggle 2, next 4, previous 5
//   script framework seek MICROSECONDS
// and a run counts only when the adapter exits with status 0.
// Readings run on one serial queue (the artwork cache is touched by one thread at a time);
// commands may run beside them and read only the fields that never change.
class MediaRemoteReader {
public:
    // Image bytes in, JPEG bytes out, or nothing when the image cannot be re-encoded.
    using ArtworkEncoder = std::function<std::optional<std::string>(std::string_view)>;

    struct Locations {
        std::optional<std::filesystem::path> script{};
        std::optional<std::filesystem::path> framework{};
    };

    static constexpr double adapterTimeout = 2.0;
    static constexpr std::int64_t stdoutLimit = 12582912;
    static constexpr std::int64_t stderrLimit = 65536;
    static constexpr std::size_t artworkTextLimit = 10666668;
    static constexpr std::string_view seekSwitchKey = "OrvantaSystemSeekFix";

    MediaRemoteReader(platform::BoundedProcessExecuting& executor, Locations locations,
                      const base::ControlTimeSource& clock, ArtworkEncoder encodeArtwork);

    // Blocking: the adapter's standard output when it exited with status 0. `mayLaunch`, when
    // given, is asked right before the process would start; false starts nothing.
    std::optional<std::string> runAdapter(const std::vector<std::string>& words,
                                          const std::function<bool()>& mayLaunch = {}) const;
    // Blocking: one reading of the system session, or nothing when the adapter gave no answer.
    std::optional<MediaRemoteNowPlayingInfo> readSystem();
    // Blocking: the body of a command; true when the adapter accepted it.
    bool perform(const std::vector<std::string>& words, const std::function<bool()>& mayLaunch) const;
    // Whether the adapter may be asked to seek: the property file's switch is a JSON true.
    // Read anew at every use.
    bool systemSeekFixEnabled() const;

    // Decodes the adapter's reading output; `observedAt` stamps the seek timeline.
    std::optional<MediaRemoteNowPlayingInfo> decodeReading(std::string_view output, double observedAt);

private:
    std::optional<std::string> optimizedArtwork(const std::optional<std::string>& text);

    struct ArtworkCacheKey {
        std::size_t byteCount = 0;
        std::size_t hashValue = 0;
        bool operator==(const ArtworkCacheKey&) const = default;
    };

    platform::BoundedProcessExecuting& executor_;
    Locations locations_;
    const base::ControlTimeSource& clock_;
    ArtworkEncoder encodeArtwork_;
    std::optional<ArtworkCacheKey> cachedArtworkKey_{};
    std::optional<std::string> cachedOptimizedArtwork_{};
};

// The fallback player read through its scripting tool when the system session is empty. The tool
// keeps its command line (-l JavaScript -e SCRIPT) and prints the player's JSON object; where
// no such player exists the tool at that path reports it as not running.
class MusicNowPlayingReader {
public:
    static constexpr double scriptTimeout = 1.2;
    static constexpr std::string_view bundleIdentifier = "com.apple.Music";

    MusicNowPlayingReader(platform::BoundedProcessExecuting& executor, std::filesystem::path tool,
                          std::function<bool()> isRunning);

    // Blocking: the fallback reading (never a system session, never seekable), or nothing.
    std::optional<MediaRemoteNowPlayingInfo> readAppleMusicNowPlaying() const;
    bool isAppleMusicRunning() const { return isRunning_ && isRunning_(); }

    static std::optional<MediaRemoteNowPlayingInfo> decodeReading(std::string_view output);

private:
    platform::BoundedProcessExecuting& executor_;
    std::filesystem::path tool_;
    std::function<bool()> isRunning_;
};

}  // namespace orvanta
