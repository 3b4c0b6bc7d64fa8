#pragma once

namespace orvanta {

// Forgets every paired phone and its keys. The ready flag is dropped before the reset and read
// afterwards because the reset raises it again only when it succeeded.
class PairingTrustResetter {
public:
    virtual ~PairingTrustResetter() = default;
    virtual void setTrustSchemaReady(bool ready) = 0;
    virtual bool trustSchemaReady() const = 0;
    // Uses the trust store's own defaults store.
    virtual bool resetAllPairings() = 0;
};

}  // namespace orvanta
