#include "context/page_table.h"

namespace brannowick::context {

std::unique_ptr<fw::AssetTable> embedded_page_table() {
  return std::make_unique<fw::EmbeddedAssetTable>(embedded_page_data());
}

}  // namespace brannowick::context
