#pragma once

#include <string>
#include <vector>

#include "Orvantis/Pairing/PairingQRCodeRendering.hpp"

namespace fakes {

// Keeps every render request; the test finishes them when and how it likes.
class RecordingQRCodeRenderer final : public orvanta::PairingQRCodeRendering {
public:
    struct Request {
        std::string payload;
        Completion completion;
    };

    void render(base::Bytes payload, Completion completion) override {
        requests.push_back({std::string(payload.begin(), payload.end()), std::move(completion)});
        if (finishesAtOnce) finishLast();
    }

    void finish(std::size_t index, std::optional<base::Bytes> png = base::Bytes{0x89, 'P', 'N', 'G'}) {
        requests.at(index).completion(std::move(png));
    }
    void finishLast(std::optional<base::Bytes> png = base::Bytes{0x89, 'P', 'N', 'G'}) {
        finish(requests.size() - 1, std::move(png));
    }

    std::vector<Request> requests;
    // Completes every request as it comes, for tests that only want the payload text.
    bool finishesAtOnce = false;
};

}  // namespace fakes
