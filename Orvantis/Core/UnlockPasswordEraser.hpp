#pragma once

#include "Base/Task.hpp"

namespace orvanta {

// Forgets the stored login password used for proximity unlock.
class UnlockPasswordEraser {
public:
    virtual ~UnlockPasswordEraser() = default;
    // True when no password is stored afterwards (also when there was none).
    virtual bool deletePassword() = 0;
    // The same, awaited on the main loop; an owner whose store is a round trip to another
    // process makes it elsewhere, so that the loop is not held while it waits.
    virtual base::Awaitable<bool> deletePasswordAwaited() { co_return deletePassword(); }
};

}  // namespace orvanta
