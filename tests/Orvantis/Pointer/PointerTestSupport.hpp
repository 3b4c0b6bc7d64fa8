#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "Orvantis/Pointer/PointerFrameDriving.hpp"
#include "Orvantis/Pointer/QuartzPointerEventSink.hpp"
#include "Platform/Simulated/RecordingInputEventPoster.hpp"

namespace pointertest {

// A frame driver the test ticks by hand.
class ManualFrameDriver final : public orvanta::PointerFrameDriving {
public:
    struct State {
        bool running = false;
        bool refusesToStart = false;
        int starts = 0;
        Tick tick;
    };

    explicit ManualFrameDriver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    bool isRunning() const override { return state_->running; }
    void start(Tick tick) override {
        ++state_->starts;
        state_->running = !state_->refusesToStart;
        // A refused start keeps no callback. start() returns nothing, so isRunning() is where the
        // caller learns of the refusal.
        state_->tick = state_->running ? std::move(tick) : nullptr;
    }
    void stop() override {
        state_->running = false;
        state_->tick = nullptr;
    }

private:
    std::shared_ptr<State> state_;
};

// Ticks a manual driver: frames of `duration` seconds from `now`.
struct FrameTicker {
    std::shared_ptr<ManualFrameDriver::State> state = std::make_shared<ManualFrameDriver::State>();
    double now = 100;

    bool tick(double duration = 1.0 / 60) {
        // False means nobody is listening for frames. Tests loop on this result to run frames
        // until the sink stops its driver.
        if (!state->running || !state->tick) return false;
        now += duration;
        // A copy is called because the callback may stop the driver, which clears the stored
        // function while it is still running.
        auto tick = state->tick;
        tick(orvanta::PointerFrameTiming{now, now + duration, duration});
        return true;
    }
    std::unique_ptr<orvanta::PointerFrameDriving> driver() {
        return std::make_unique<ManualFrameDriver>(state);
    }
};

struct SinkOptions {
    bool paced = false;
    bool scrollPaced = false;
    bool interpolates = false;
    // Whether the pointer's place is asked for and answered later (by the test, through `readings`).
    bool readsLocation = false;
    // Whether the poster stands for a desktop that takes relative motion only.
    bool relative = false;
    std::vector<platform::ScreenRect> displays{{0, 0, 1920, 1080}};
};

// A sink posting to a recording poster, with manual frame drivers when paced.
struct SinkRig {
    platform::RecordingInputEventPoster poster;
    FrameTicker motionFrames;
    FrameTicker scrollFrames;
    double clock = 10;
    std::vector<platform::ScreenRect> displays;
    std::vector<std::function<void(std::optional<orvanta::PointerPoint>)>> readings;
    // Declared last so that it is destroyed first, while the members its callbacks read are still
    // alive. Those callbacks hold this rig's address, so a rig must stay where it was built.
    std::unique_ptr<orvanta::QuartzPointerEventSink> sink;

    explicit SinkRig(SinkOptions options = {}) : displays(options.displays) {
        poster.location = {500, 500};
        poster.relative = options.relative;
        orvanta::QuartzPointerEventSink::Collaborators collaborators{
            .poster = poster,
            .locationProvider = [this] { return poster.location; },
            .activeDisplayBounds = [this] { return displays; },
            .monotonicNow = [this] { return clock; },
            .usesDisplayInterpolation = options.interpolates,
        };
        if (options.readsLocation) {
            // The answer is only stored here. The sink keeps waiting until the test calls it with
            // a point, or with nullopt for no answer.
            collaborators.locationReader = [this](auto answer) { readings.push_back(std::move(answer)); };
        }
        if (options.paced) collaborators.frameDriver = motionFrames.driver();
        if (options.scrollPaced) collaborators.scrollFrameDriver = scrollFrames.driver();
        sink = std::make_unique<orvanta::QuartzPointerEventSink>(std::move(collaborators));
    }

    std::vector<platform::MouseEvent> mouse() const { return poster.eventsOf<platform::MouseEvent>(); }
    std::vector<platform::ScrollWheelEvent> scrolls() const {
        return poster.eventsOf<platform::ScrollWheelEvent>();
    }
    std::vector<platform::KeyEvent> keys() const { return poster.eventsOf<platform::KeyEvent>(); }
};

// One 52-byte packet, written field by field as the phone writes it.
struct PacketFields {
    std::uint8_t version = 1;
    std::uint8_t kind = 1;
    std::uint16_t flags = 0;
    std::uint64_t sessionID = 7;
    std::uint32_t identifier = 1;
    std::uint32_t sequence = 1;
    std::uint64_t senderTime = 1000;
    double x = 0;
    double y = 0;
    std::uint16_t buttons = 0;
    std::uint8_t phase = 1;
    std::uint8_t reserved = 0;
};

inline std::vector<std::uint8_t> encodePacket(const PacketFields& fields) {
    std::vector<std::uint8_t> bytes{'R', 'P', 'T', 'R', fields.version, fields.kind};
    auto put = [&](std::uint64_t value, int width) {
        // Most significant byte first: 0x0102 at width 2 becomes 01 02. Bits above the width are
        // dropped.
        for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    };
    put(fields.flags, 2);
    put(fields.sessionID, 8);
    put(fields.identifier, 4);
    put(fields.sequence, 4);
    put(fields.senderTime, 8);
    // Coordinates travel as the bit pattern of the double, so x fills bytes 32 to 39 and y bytes
    // 40 to 47.
    put(std::bit_cast<std::uint64_t>(fields.x), 8);
    put(std::bit_cast<std::uint64_t>(fields.y), 8);
    put(fields.buttons, 2);
    bytes.push_back(fields.phase);
    bytes.push_back(fields.reserved);
    return bytes;
}

}  // namespace pointertest
