#pragma once

#include <functional>
#include <optional>

namespace orvanta {

// What proximity lock needs of the system's now-playing session: whether it plays, and pause and
// play. Confined to the main loop; every completion runs there, exactly once.
class ProximityMediaControlling {
public:
    enum class Command { pause, play };

    virtual ~ProximityMediaControlling() = default;

    // A fresh reading of the system session only (never a cached one): none when no reading
    // could be made, else whether it plays (none inside when the session does not say).
    virtual void readSystemSession(std::function<void(std::optional<std::optional<bool>>)> completion) = 0;
    // `guard` is asked on the main loop right before the command runs; false sends nothing. The
    // completion gets true only when the command ran and succeeded.
    virtual void send(Command command, std::function<bool()> guard, std::function<void(bool)> completion) = 0;
};

// Stands in until the system media client is wired here: no reading can be made, so nothing is
// ever paused and so nothing is resumed. The lead points production at the system media client.
class UnavailableProximityMedia final : public ProximityMediaControlling {
public:
    void readSystemSession(std::function<void(std::optional<std::optional<bool>>)> completion) override {
        completion(std::nullopt);
    }
    void send(Command, std::function<bool()>, std::function<void(bool)> completion) override {
        completion(false);
    }
};

}  // namespace orvanta
