// What the start-up trace sees of the first tab once set-up has returned: its pages loading.
#pragma once

#include "fw/app.h"

namespace shell {

// With the start-up trace on, marks the first tab's content page as it starts, commits and
// finishes loading, and its header page as it finishes; nothing otherwise.
void trace_first_page(const fw::AppHandle& app);

}  // namespace shell
