#include "Orvantis/KeepAwake/KeepAwakeManager.hpp"

namespace orvanta {

base::Awaitable<bool> KeepAwakeManager::resetUserSettings() {
    for (const auto key :
         {automaticallyEnableKey, withLidClosedKey, preventScreenLockKey, preventScreenSaverKey}) {
        defaults_->remove(key);
    }
    co_return defaults_->synchronize();
}

}  // namespace orvanta
