#pragma once

namespace orvanta {

// The tabs of the preferences window by index; any other index shows the General page with no
// sidebar entry selected.
inline constexpr int preferencesTabGeneral = 0;
inline constexpr int preferencesTabBluetooth = 1;
inline constexpr int preferencesTabAbout = 2;
inline constexpr int preferencesTabAppleTV = 3;
inline constexpr int preferencesTabKeepAwake = 4;

}  // namespace orvanta
