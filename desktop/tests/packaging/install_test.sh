#!/usr/bin/env bash
# `cmake --install` at prefixes other than the configured one, and below DESTDIR: the desktop entry's
# Exec line and the bin/ and zvk-node links name the install's own paths, nothing lands outside the
# prefix, and install_manifest.txt lists every installed file and link (as installed, without DESTDIR).
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
manifest="$build/install_manifest.txt"

work=$(mktemp -d "${TMPDIR:-/tmp}/zvk-install-test.XXXXXX")
saved_manifest=""
cleanup() {
  if [[ -n "$saved_manifest" ]]; then cp -p "$saved_manifest" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$work"
}
trap cleanup EXIT
if [[ -f "$manifest" ]]; then
  saved_manifest="$work/saved_manifest"
  cp -p "$manifest" "$saved_manifest"
fi

failures=0
fail() {
  echo "FAIL [$case_name]: $*" >&2
  failures=$((failures + 1))
}

# The Exec value the desktop entry must carry for an executable path (the entry's quoting rules).
expected_exec() {
  local path=$1
  if [[ "$path" =~ [[:space:]\"\'\\\>\<~\|\&\;\$\*\?\#\(\)\`] ]]; then
    path=${path//\\/\\\\}
    path=${path//\"/\\\"}
    path=${path//\`/\\\`}
    path=${path//\$/\\\$}
    path="\"$path\""
  fi
  path=${path//\\/\\\\}
  printf '%s %%u' "$path"
}

# name | prefix | DESTDIR (empty: none)
cases=(
  "home prefix|$work/home/.local|"
  "prefix with a space and a dollar|$work/my apps/\$opt|"
  "DESTDIR and /usr|/usr|$work/dest"
)

for row in "${cases[@]}"; do
  IFS='|' read -r case_name prefix destdir <<<"$row"
  tree="$destdir$prefix"
  top=${destdir:-$prefix}
  rm -f "$manifest"
  if ! DESTDIR="$destdir" cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    fail "cmake --install failed"
    continue
  fi
  app="$prefix/lib/zvk-quorvel"

  entry="$tree/share/applications/com.zvkquorvel.desktop.desktop"
  if [[ ! -f "$entry" ]]; then
    fail "no desktop entry at $entry"
  else
    exec_line=$(sed -n 's/^Exec=//p' "$entry")
    want=$(expected_exec "$app/zvk-quorvel")
    [[ "$exec_line" == "$want" ]] || fail "Exec is <$exec_line>, expected <$want>"
    if command -v desktop-file-validate >/dev/null; then
      out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
      [[ -z "$out" ]] || fail "desktop-file-validate: $out"
    fi
  fi

  # The links resolve inside the tree (a DESTDIR tree is the future root).
  link="$tree/bin/zvk-quorvel"
  if [[ ! -L "$link" ]]; then
    fail "no link at $link"
  else
    [[ "$(readlink -f "$link")" == "$(readlink -f "$tree/lib/zvk-quorvel/zvk-quorvel")" ]] ||
      fail "bin/zvk-quorvel points to $(readlink "$link")"
    [[ "$(readlink "$link")" == ../lib/zvk-quorvel/zvk-quorvel ]] || fail "bin/zvk-quorvel is not relative: $(readlink "$link")"
  fi
  [[ -x "$tree/lib/zvk-quorvel/zvk-quorvel" && ! -L "$tree/lib/zvk-quorvel/zvk-quorvel" ]] ||
    fail "no executable in $tree/lib/zvk-quorvel"
  node_link="$tree/lib/zvk-quorvel/zvk-node"
  if [[ ! -L "$node_link" ]]; then
    fail "zvk-node is not a symbolic link"
  else
    target=$(readlink "$node_link")
    [[ "$target" == /* ]] || target=$(realpath -m "$prefix/lib/zvk-quorvel/$target")
    [[ -x "$target" ]] || fail "zvk-node points to $(readlink "$node_link"), which is no program on this machine"
  fi
  for size in 16 24 32 48 64 128 256; do
    icon="$tree/share/icons/hicolor/${size}x${size}/apps/com.zvkquorvel.desktop.png"
    [[ "$(identify -format '%wx%h' "$icon" 2>/dev/null)" == "${size}x${size}" ]] || fail "no ${size}x${size} icon"
  done

  # Nothing outside the prefix; the manifest and the tree name the same files and links.
  outside=$(find "$top" \( -type f -o -type l \) ! -path "$tree/*" | head -5)
  [[ -z "$outside" ]] || fail "installed outside the prefix: $outside"
  if [[ ! -f "$manifest" ]]; then
    fail "no install_manifest.txt"
  else
    find "$tree" \( -type f -o -type l \) | sort >"$work/tree.list"
    # The manifest names the files as installed, without DESTDIR.
    sed "s|^|$destdir|" "$manifest" | sort -u >"$work/manifest.list"
    missing=$(comm -23 "$work/tree.list" "$work/manifest.list")
    extra=$(comm -13 "$work/tree.list" "$work/manifest.list")
    [[ -z "$missing" ]] || fail "installed but not in the manifest: $missing"
    [[ -z "$extra" ]] || fail "in the manifest but not installed: $extra"
  fi
  rm -rf "$top"
done

((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
echo "every install case passed"
