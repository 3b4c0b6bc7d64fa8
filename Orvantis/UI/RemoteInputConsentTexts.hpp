#pragma once

#include <string>

#include "Orvantis/UI/InterfaceTexts.hpp"
#include "Platform/DesktopSessionType.hpp"
#include "Platform/RemoteDesktopDevices.hpp"

namespace orvanta {

// What the user is told about the desktop's consent to remote input, the same on the General page
// and in the tray: where it stands and what to do about it. A desktop whose portal offers no
// remote desktop is told which package brings it, where that is known for the running desktop.
std::string remoteInputConsentDetail(const InterfaceTexts& texts, platform::RemoteInputConsent consent,
                                     const platform::PortalBackendHint& backend);

}  // namespace orvanta
