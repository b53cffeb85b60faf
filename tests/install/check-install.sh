#!/usr/bin/env bash
# `cmake --install` into a fresh prefix: the program lands in bin/ where the desktop entry's Exec
# finds it on the PATH, the Bridge's keeper under libexec/, the entry and the icons in share/, the installed program starts (and,
# with no display, stops with its start-up message), and the install manifest removes it all.
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/brannowick-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "check-install: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
program="$prefix/bin/brannowick-desktop"
entry="$prefix/share/applications/brannowick-desktop.desktop"
[ -x "$program" ] || fail "no program at $program"
[ -f "$entry" ] || fail "no desktop entry at $entry"
for size in 16 24 32 48 64 128 256; do
  [ -f "$prefix/share/icons/hicolor/${size}x${size}/apps/brannowick-desktop.png" ] || fail "no ${size}px icon"
done
# The Bridge's keeper is a helper program: under libexec, never on the PATH.
keeper="$prefix/libexec/brannowick-desktop/brannowick-keeper"
[ -x "$keeper" ] || fail "no keeper at $keeper"
[ ! -e "$prefix/bin/brannowick-keeper" ] || fail "the keeper is on the PATH in $prefix/bin"
exec_word=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
found=$(PATH="$prefix/bin" command -v "$exec_word" || true)
[ "$found" = "$program" ] || fail "the entry's Exec ($exec_word) does not find $program on the prefix's PATH"

set +e
output=$(env -u DISPLAY -u WAYLAND_DISPLAY ASAN_OPTIONS=detect_leaks=0 "$program" 2>&1)
code=$?
set -e
[ "$code" -eq 101 ] || fail "the installed program ended with $code, not 101, without a display: $output"
case "$output" in
  *"the Brannowick shell failed to start"*) ;;
  *) fail "unexpected start-up message: $output" ;;
esac

# Removing: every file the manifest lists, and nothing is left.
manifest="$build/install_manifest.txt"
[ -f "$manifest" ] || fail "no install manifest"
while IFS= read -r file || [ -n "$file" ]; do
  case "$file" in "$prefix"/*) rm -f -- "$file" ;; esac
done <"$manifest"
left=$(find "$prefix" -type f | wc -l)
[ "$left" -eq 0 ] || fail "$left files left after removing the manifest's files"
