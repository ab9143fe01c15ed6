// The text that the run-time prints and names files with: bytes, not characters.
#pragma once

#include <string_view>

namespace rt {

using Text = std::string_view;

}  // namespace rt
