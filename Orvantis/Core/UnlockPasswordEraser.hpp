#pragma once

namespace orvanta {

// Forgets the stored login password used for proximity unlock.
class UnlockPasswordEraser {
public:
    virtual ~UnlockPasswordEraser() = default;
    // True when no password is stored afterwards (also when there was none).
    virtual bool deletePassword() = 0;
};

}  // namespace orvanta
