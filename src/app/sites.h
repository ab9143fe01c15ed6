// Every place in the utility's code from which an operation that can fail is
// called has a fixed number; error reports show it, so it must never change.
#pragma once

#include <cstdint>

namespace app {

enum Site : std::uint16_t {
  kSiteBanner = 0x0010,
  kSiteUsage = 0x0018,
  kSiteShowInput = 0x0020,
  kSitePlaceInput = 0x0028,
  kSiteOpenInput = 0x0030,
  kSiteShowOutput = 0x0038,
  kSitePlaceOutput = 0x0040,
  kSiteOpenOutput = 0x0048,
  kSiteEndTest = 0x0050,
  kSiteReadLine = 0x0058,
  kSiteWriteKey = 0x0060,
  kSiteWriteText = 0x0068,
  kSiteProgress = 0x0070,
  kSiteCloseInput = 0x0078,
  kSiteCloseOutput = 0x0080,
  kSiteFinalLineEnd = 0x0088,
  kSiteEnd = 0x0090,
  kSiteTrapMessage = 0x0098,
  kSiteTrapRemove = 0x00A0,
};

}  // namespace app
