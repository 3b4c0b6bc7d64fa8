#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Base/Bytes.hpp"
#include "Base/Uuid.hpp"

namespace orvanta {

enum class PairingStatusIconState { idle, connecting, connected, pairedOnly };

// The one status line of the pairing window.
struct PairingStatusSnapshot {
    std::string title;
    PairingStatusIconState iconState = PairingStatusIconState::idle;

    bool operator==(const PairingStatusSnapshot&) const = default;
};

struct PairedDeviceRowSnapshot {
    base::Uuid id;
    std::string displayName;
    std::string pairedTime;
    bool isConnected = false;
    std::string connectedBadge;  // empty unless connected
    std::string removeHelp;      // tooltip and accessible name of the remove button
    bool dividerAfter = false;

    bool operator==(const PairedDeviceRowSnapshot&) const = default;
};

struct PairingRemovalConfirmation {
    base::Uuid deviceID;
    std::string title;
    std::string message;
    std::string cancelTitle;
    std::string removeTitle;

    bool operator==(const PairingRemovalConfirmation&) const = default;
};

// Everything the pairing window draws, every text already in the interface language, as one
// immutable value handed to the GUI thread.
struct PairingWindowSnapshot {
    enum class CodeCard { progress, code, failure, placeholder };

    static constexpr int rowHeight = 44;

    std::string windowTitle;
    std::string title;
    std::string subtitle;
    PairingStatusSnapshot status;
    std::string notice;
    bool noticeIsWarning = false;

    CodeCard codeCard = CodeCard::placeholder;
    std::optional<base::Bytes> qrCodePNG;  // shown only with CodeCard::code
    std::string codeCardText;              // progress, failure and placeholder text
    std::string retryTitle;

    std::string regenerateTitle;
    bool regenerateEnabled = true;
    std::string minimumPhoneNote;
    // After a pairing: the title of the button that closes the window; empty before.
    std::string doneTitle;

    std::string devicesHeader;
    std::string devicesCount;
    std::string devicesEmpty;
    std::vector<PairedDeviceRowSnapshot> devices;
    int listHeight = 0;  // rowHeight per phone, at most two rows; the rest scrolls
    bool showsScrollIndicator = false;

    std::optional<PairingRemovalConfirmation> pendingRemoval;

    bool operator==(const PairingWindowSnapshot&) const = default;
};

}  // namespace orvanta
