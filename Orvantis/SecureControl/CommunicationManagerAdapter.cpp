/*
 * Turns the facade's typed outcomes into the plainer ones the hub's interface uses: a readiness
 * result becomes a bool and a pointer transport error becomes an empty optional, so callers learn
 * that something failed but not why.
 */
#include "Orvantis/SecureControl/CommunicationManagerAdapter.hpp"

namespace orvanta {

base::Awaitable<bool> CommunicationManagerAdapter::start() {
    const auto ready = co_await manager_->start();
    co_return ready.has_value();
}

void CommunicationManagerAdapter::startPointerRealtimeTransport(
    std::uint64_t sessionID, const InboundCommandContext& context,
    std::function<void(std::optional<PointerSessionParameters>)> completion) {
    manager_->startPointerRealtimeTransport(
        sessionID, context,
        [completion = std::move(completion)](CommunicationManager::PointerTransportResult result) {
            // An empty completion is tolerated here, and the outcome is then dropped.
            if (!completion) return;
            if (result) {
                completion(std::move(*result));
            } else {
                completion(std::nullopt);
            }
        });
}

}  // namespace orvanta
