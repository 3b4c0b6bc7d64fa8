#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "Orvantis/Media/MediaController.hpp"
#include "Support/Rig.hpp"
#include "Support/TemporaryDirectory.hpp"

// What the tests on the MPRIS rig (tests/fixtures/mpris-player.sh) share: silent media files for
// the players and playerctl, which reads the players back independently of our code.
namespace mprisrig {

// Silence as an 8 kHz mono WAV file of `seconds`.
inline void writeSilence(const std::filesystem::path& path, int seconds) {
    const std::uint32_t rate = 8000;
    const std::uint32_t bytes = rate * seconds;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(rate);
    u32(rate);  // bytes per second
    u16(1);
    u16(8);
    out.write("data", 4);
    u32(bytes);
    const std::string silence(bytes, static_cast<char>(0x80));
    out.write(silence.data(), silence.size());
}

// A minute of silence named `name`: long enough that no seek or wait reaches the end.
inline std::filesystem::path silentMedia(const char* name) {
    static testsupport::TemporaryDirectory folder;
    const auto path = folder.path() / name;
    if (!std::filesystem::exists(path)) writeSilence(path, 60);
    return path;
}

// playerctl's answer on the rig's bus, without the trailing newline.
inline std::string playerctl(const std::string& address, const std::string& arguments) {
    std::string output;
    const auto command = "DBUS_SESSION_BUS_ADDRESS='" + address + "' playerctl " + arguments + " 2>/dev/null";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        ::pclose(pipe);
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
    return output;
}

#ifdef ORVANTA_NOWPLAYING_ADAPTER
// Our now-playing adapter on the rig's bus, allowed to seek: its property file is written into
// the rig's work folder.
inline orvanta::MediaController::Setup adapterSetup(const testsupport::Rig& rig) {
    const auto properties = rig.workFolder() / "adapter.json";
    std::ofstream(properties) << R"({"OrvantaSystemSeekFix":true,"busAddress":")" << rig.value("BUS_ADDRESS")
                              << R"("})";
    return orvanta::MediaController::Setup{
        .adapter = {.script = ORVANTA_NOWPLAYING_ADAPTER, .framework = properties},
        .musicTool = {},
        .isMusicRunning = [] { return false; },
        .encodeArtwork = {},
        .readQueue = std::make_shared<base::ThreadPoolQueue>(1),
        .sendQueue = std::make_shared<base::ThreadPoolQueue>(2),
    };
}
#endif

}  // namespace mprisrig
