// The agenda dump mode: one fetch, printed as JSON on standard output, then the end.
#pragma once

#include <optional>
#include <string>

#include "fw/runtime.h"
#include "url/url.h"

namespace shell {

// Runtime task: fetches the agenda once and writes the dump object to standard output (exit
// code 0), or "agenda dump failed: …" to standard error (exit code 1). Gives the exit code;
// needs no display.
fw::rt::Task<int> agenda_dump(url::Url origin, std::optional<std::string> session);

// The session a dump can have: the override, else what this process remembers of the cookie
// (nothing in a fresh process, since a dump opens no webview).
std::optional<std::string> dump_session(const std::optional<std::string>& session_override);

// Runs agenda_dump on the runtime and waits for it; gives its exit code.
int run_agenda_dump(const url::Url& origin, std::optional<std::string> session);

}  // namespace shell
