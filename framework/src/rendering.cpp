/*
 * Switches hardware acceleration off in the given settings when no GPU is found.
 */
#include <webkit2/webkit2.h>

#include "rendering.h"

namespace fw::detail {

void apply_rendering_policy(WebKitSettings* settings) {
  // With a GPU, the settings keep their current policy.
  if (!has_gpu()) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace fw::detail
