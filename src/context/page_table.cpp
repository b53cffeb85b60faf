/*
 * Wraps the compiled-in page data in a shared, read-only asset table.
 */
#include "context/page_table.h"

namespace shell {

std::shared_ptr<const fw::AssetTable> embedded_page_table() {
  return std::make_shared<const fw::EmbeddedAssetTable>(embedded_page_data());
}

}  // namespace shell
