// Every place in the utility's code from which an operation that can fail is
// called has a fixed number; error reports show it, so it must never change.
#pragma once

#include <cstdint>

namespace app {

using Site = std::uint16_t;

inline constexpr Site kSiteBanner = 0x0010;
inline constexpr Site kSiteUsage = 0x0018;
inline constexpr Site kSiteShowInput = 0x0020;
inline constexpr Site kSitePlaceInput = 0x0028;
inline constexpr Site kSiteOpenInput = 0x0030;
inline constexpr Site kSiteShowOutput = 0x0038;
inline constexpr Site kSitePlaceOutput = 0x0040;
inline constexpr Site kSiteOpenOutput = 0x0048;
inline constexpr Site kSiteEndTest = 0x0050;
inline constexpr Site kSiteReadLine = 0x0058;
inline constexpr Site kSiteWriteKey = 0x0060;
inline constexpr Site kSiteWriteText = 0x0068;
inline constexpr Site kSiteProgress = 0x0070;
inline constexpr Site kSiteCloseInput = 0x0078;
inline constexpr Site kSiteCloseOutput = 0x0080;
inline constexpr Site kSiteFinalLineEnd = 0x0088;
inline constexpr Site kSiteEnd = 0x0090;
inline constexpr Site kSiteTrapMessage = 0x0098;
inline constexpr Site kSiteTrapRemove = 0x00A0;

}  // namespace app
