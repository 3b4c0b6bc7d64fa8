#pragma once

namespace orvanta {

// Closes every phone connection.
class ConnectionDisconnector {
public:
    virtual ~ConnectionDisconnector() = default;
    virtual void disconnectAll() = 0;
};

}  // namespace orvanta
