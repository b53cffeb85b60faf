// The icon of every window that sets none of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "fw/app.h"

namespace fw {

// `rgba`: rows from the top, four bytes a pixel; ignored unless it holds width * height pixels.
void use_default_window_icon(Builder& builder, std::uint32_t width, std::uint32_t height,
                             std::vector<std::uint8_t> rgba);

}  // namespace fw
