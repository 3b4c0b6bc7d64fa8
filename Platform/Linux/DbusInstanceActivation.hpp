#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "Platform/InstanceActivation.hpp"
#include "Platform/Linux/SdBusThread.hpp"

struct sd_bus;
struct sd_bus_slot;

namespace platform {

// The application's well-known name on the session bus with the standard application interface
// (`org.freedesktop.Application`): `Activate`, and `Open` without files, bring this copy forward;
// no action is offered. The first copy owns the name; a second launch calls `Activate` on it and
// ends. Calls are served on a thread of the facility's own.
class DbusInstanceActivation final : public InstanceActivation {
public:
    static constexpr std::string_view interfaceName = "org.freedesktop.Application";

    // `name` is the application's identifier, which is also its bus name; the object path is made
    // from it ("org.velmark.Orvanta" is served at "/org/velmark/Orvanta"). The bus is the session
    // bus of the environment unless `busAddress` names one.
    explicit DbusInstanceActivation(std::string name, std::optional<std::string> busAddress = std::nullopt);
    ~DbusInstanceActivation() override;
    DbusInstanceActivation(const DbusInstanceActivation&) = delete;
    DbusInstanceActivation& operator=(const DbusInstanceActivation&) = delete;

    bool serve(boost::asio::any_io_executor executor, std::function<void()> activated) override;
    bool activateRunningCopy() override;

    const std::string& objectPath() const { return path_; }

private:
    struct Served;
    void run();

    std::string name_;
    std::string path_;
    std::optional<std::string> busAddress_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    std::unique_ptr<Served> served_;
    SdBusThread busThread_;
};

}  // namespace platform
