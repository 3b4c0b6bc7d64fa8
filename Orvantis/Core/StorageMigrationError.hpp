#pragma once

#include <string>

namespace orvanta {

// Why moving the user's older storage failed, as the start-up log reports it.
struct StorageMigrationError {
    std::string domain;
    long code = 0;

    bool operator==(const StorageMigrationError&) const = default;
};

}  // namespace orvanta
