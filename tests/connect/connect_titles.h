// The titles of the connect flow's dialogs, as the user reads them.
#pragma once

#include <string_view>

namespace shell::connect_titles {

inline constexpr std::string_view kAccessTitle = "Let your robot use this PC";
inline constexpr std::string_view kWaiverTitle = "Before your robot uses this computer";
inline constexpr std::string_view kErrorTitle = "Could not connect this computer";

}  // namespace shell::connect_titles
