// The shell's own pages (header and offline page with their scripts), compiled in.
#pragma once

#include <memory>

#include "fw/pages.h"

namespace shell {

// Written by the build from ui/.
fw::EmbeddedTableData embedded_page_data();

std::shared_ptr<const fw::AssetTable> embedded_page_table();

}  // namespace shell
