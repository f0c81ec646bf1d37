#!/usr/bin/env bash
# The Debian package, in steps that share one folder of their own (FOLDER, removed by "clean"):
#   package_test.sh build    SOURCE BUILD FOLDER  scripts/package on the build, then dpkg-deb -x
#   package_test.sh contents FOLDER               control fields, files, links, the validators
#   package_test.sh version  FOLDER VERSION       the unpacked client's --version
#   package_test.sh clean    FOLDER
set -euo pipefail
step=$1
shift

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
failures=0
finish() {
  ((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
  echo "passed"
}

case "$step" in
  build)
    source_dir=$1 build=$2 folder=$3
    rm -rf "$folder"
    mkdir -p "$folder"
    deb=$(timeout 280 "$source_dir/scripts/package" --build-dir "$build" --output "$folder" --jobs 3 | tail -n 1)
    [[ -f "$deb" ]] || { echo "FAIL: scripts/package printed no package path" >&2; exit 1; }
    ln -sf "$(basename "$deb")" "$folder/package.deb"
    dpkg-deb -x "$deb" "$folder/root"
    echo "built $deb"
    ;;

  contents)
    folder=$1
    deb="$folder/package.deb"
    root="$folder/root"
    [[ -f "$deb" && -d "$root" ]] || { echo "FAIL: no unpacked package in $folder (the build step failed)" >&2; exit 1; }

    # Depends: what dpkg-shlibdeps found, and what the client loads by name at run time.
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    for name in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libayatana-appindicator3-1 nodejs; do
      [[ ",$depends," =~ ,\ ?$name(\ \([^\)]*\))?, ]] || fail "Depends does not name $name"
    done
    [[ ",$depends," =~ ,\ ?nodejs\ \(\>=\ [0-9]+\), ]] || fail "Depends names nodejs without a version floor"
    [[ "$(dpkg-deb -f "$deb" Package)" == zvk-quorvel-desktop ]] || fail "Package is not zvk-quorvel-desktop"

    app="$root/usr/lib/zvk-quorvel"
    [[ -x "$app/zvk-quorvel" && ! -L "$app/zvk-quorvel" ]] || fail "no executable in /usr/lib/zvk-quorvel"
    [[ "$(readlink "$root/usr/bin/zvk-quorvel")" == ../lib/zvk-quorvel/zvk-quorvel ]] ||
      fail "/usr/bin/zvk-quorvel is not a link to ../lib/zvk-quorvel/zvk-quorvel"
    # zvk-node is the system's node, not a copy.
    [[ -L "$app/zvk-node" ]] || fail "zvk-node is not a symbolic link"
    [[ "$(realpath -m "/usr/lib/zvk-quorvel/$(readlink "$app/zvk-node")")" == /usr/bin/node ]] ||
      fail "zvk-node points to $(readlink "$app/zvk-node"), not to /usr/bin/node"
    [[ -f "$app/web-process/libzvk_shell_web_process.so" ]] || fail "no web-process module"
    for elf in "$app/zvk-quorvel" "$app/web-process/libzvk_shell_web_process.so"; do
      if readelf -S "$elf" 2>/dev/null | grep -q '\.debug_info'; then fail "$elf is not stripped"; fi
    done
    for size in 16 24 32 48 64 128 256; do
      [[ -f "$root/usr/share/icons/hicolor/${size}x${size}/apps/com.zvkquorvel.desktop.png" ]] ||
        fail "no ${size}x${size} icon"
    done
    for file in usr/share/man/man1/zvk-quorvel.1.gz usr/share/doc/zvk-quorvel-desktop/copyright \
      usr/share/doc/zvk-quorvel-desktop/changelog.gz; do
      [[ -f "$root/$file" ]] || fail "no /$file"
    done
    man_text=$(zcat "$root/usr/share/man/man1/zvk-quorvel.1.gz" | LC_ALL=C.UTF-8 MANWIDTH=80 man -l - 2>&1) ||
      fail "the manual page does not format"
    [[ "$man_text" == *--version* ]] || fail "the manual page does not name --version"

    entry="$root/usr/share/applications/com.zvkquorvel.desktop.desktop"
    [[ "$(sed -n 's/^Exec=//p' "$entry")" == "/usr/lib/zvk-quorvel/zvk-quorvel %u" ]] ||
      fail "Exec is $(sed -n 's/^Exec=//p' "$entry")"
    [[ "$(sed -n 's/^StartupWMClass=//p' "$entry")" == com.zvkquorvel.desktop ]] ||
      fail "StartupWMClass is not the application identifier"
    out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
    [[ -z "$out" ]] || fail "desktop-file-validate: $out"

    metainfo="$root/usr/share/metainfo/com.zvkquorvel.desktop.metainfo.xml"
    # Offline: no URL of the metainfo is fetched.
    out=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
    grep -q "<release version=\"$(dpkg-deb -f "$deb" Version)\"" "$metainfo" ||
      fail "the metainfo's newest release is not the package's version"
    finish
    ;;

  version)
    folder=$1 version=$2
    exe="$folder/root/usr/bin/zvk-quorvel"
    [[ -x "$exe" ]] || { echo "FAIL: no unpacked client in $folder (the build step failed)" >&2; exit 1; }
    # No display and no session bus: --version must answer without the window.
    status=0
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$folder/home" XDG_CONFIG_HOME="$folder/home/config" \
      XDG_DATA_HOME="$folder/home/data" XDG_CACHE_HOME="$folder/home/cache" XDG_RUNTIME_DIR="$folder/home/run" \
      timeout -k 5 20 "$exe" --version 2>"$folder/version.err") || status=$?
    ((status == 0)) || fail "--version exited with $status (124: still running after 20 s); stderr: $(head -c 2000 "$folder/version.err")"
    [[ "$out" == *"$version"* ]] || fail "--version printed <$out>, not the version $version"
    finish
    ;;

  clean)
    rm -rf "$1"
    ;;

  *)
    echo "usage: package_test.sh build|contents|version|clean ..." >&2
    exit 2
    ;;
esac
