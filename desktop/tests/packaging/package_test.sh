#!/usr/bin/env bash
# The Debian package, in steps that share one folder of their own (FOLDER, removed by "clean"):
#   package_test.sh build        SOURCE BUILD FOLDER  scripts/package on the build, then dpkg-deb -x of the
#                                                     package and its -dbgsym package into one root
#   package_test.sh contents     FOLDER SOURCE        control fields, files, links, the validators
#   package_test.sh programs     FOLDER               the hardening and the split debug information
#   package_test.sh reproducible SOURCE BUILD FOLDER  a second scripts/package gives the same bytes
#   package_test.sh lintian      FOLDER               lintian --pedantic on both packages
#   package_test.sh version      FOLDER VERSION       the unpacked client's --version
#   package_test.sh clean        FOLDER
set -euo pipefail
step=$1
shift

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
failures=0
# The function gdb looks up in each program: an exported entry of the library and the module.
declare -A entry_points=([libzvk-quorvel-client.so]=zvk_quorvel_client_main
  [libzvk_shell_web_process.so]=webkit_web_extension_initialize_with_user_data)
finish() {
  ((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
  echo "passed"
}

# scripts/package into OUTPUT; sets deb and debug_deb to the two paths it printed.
run_package() {
  local source_dir=$1 build=$2 output=$3 printed
  printed=$(timeout 280 "$source_dir/scripts/package" --build-dir "$build" --output "$output" --jobs 3)
  # The build's output comes first; the two paths are the last lines.
  deb=$(tail -n 2 <<<"$printed" | head -n 1)
  debug_deb=$(tail -n 1 <<<"$printed")
  [[ -f "$deb" && -f "$debug_deb" ]] || { echo "FAIL: scripts/package printed no two package paths: $printed" >&2; exit 1; }
}

# The packaged programs of an unpacked root, one a line.
programs() {
  find "$1/usr/lib/zvk-quorvel" -type f -exec sh -c 'head -c 4 "$1" | grep -q "^.ELF"' _ {} \; -print | sort
}

case "$step" in
  build)
    source_dir=$1 build=$2 folder=$3
    rm -rf "$folder"
    mkdir -p "$folder"
    run_package "$source_dir" "$build" "$folder"
    ln -sf "$(basename "$deb")" "$folder/package.deb"
    ln -sf "$(basename "$debug_deb")" "$folder/dbgsym.deb"
    # As both are installed: the debug files land beside the programs' tree.
    dpkg-deb -x "$deb" "$folder/root"
    dpkg-deb -x "$debug_deb" "$folder/root"
    echo "built $deb and $debug_deb"
    ;;

  reproducible)
    source_dir=$1 build=$2 folder=$3
    [[ -f "$folder/package.deb" ]] || { echo "FAIL: no package in $folder (the build step failed)" >&2; exit 1; }
    rm -rf "$folder/again"
    mkdir -p "$folder/again"
    run_package "$source_dir" "$build" "$folder/again"
    for pair in "$folder/package.deb $deb" "$folder/dbgsym.deb $debug_deb"; do
      read -r first second <<<"$pair"
      if ! cmp -s "$first" "$second"; then
        fail "$(basename "$second") differs between two runs of scripts/package"
        # What differs, for the report: the members' times and the files' listings.
        diff <(ar tv "$first"; dpkg-deb -c "$first") <(ar tv "$second"; dpkg-deb -c "$second") | head -n 20 >&2 || true
      fi
    done
    epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct)}
    # Every file of the package carries the last commit's time.
    while read -r mode owner size day time name rest; do
      stamp=$(date -u -d "$day $time" +%s)
      ((stamp / 60 == epoch / 60)) || { fail "$name is dated $day $time, not at the last commit ($(date -u -d "@$epoch" '+%F %R'))"; break; }
    done < <(TZ=UTC dpkg-deb -c "$deb")
    rm -rf "$folder/again"
    finish
    ;;

  contents)
    folder=$1 source_dir=$2
    deb="$folder/package.deb"
    root="$folder/root"
    [[ -f "$deb" && -d "$root" ]] || { echo "FAIL: no unpacked package in $folder (the build step failed)" >&2; exit 1; }

    # Depends: what dpkg-shlibdeps found, and what the client runs or loads by name; Recommends: what it
    # runs without (no tray, the desktop's own link opener).
    depends=$(dpkg-deb -f "$deb" Depends)
    recommends=$(dpkg-deb -f "$deb" Recommends)
    echo "Depends: $depends"
    echo "Recommends: $recommends"
    names() { [[ ",$1," =~ ,\ ?$2(\ \([^\)]*\))?, ]]; }
    for name in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 bubblewrap nodejs; do
      names "$depends" "$name" || fail "Depends does not name $name"
    done
    for name in libayatana-appindicator3-1 xdg-utils; do
      names "$recommends" "$name" || fail "Recommends does not name $name"
      if names "$depends" "$name"; then fail "Depends names $name, which the client runs without"; fi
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
    # Every variable of the README's table.
    mapfile -t variables < <(sed -n '/^### Environment variables/,/^#/p' "$source_dir/README.md" |
      grep '^| `' | cut -d'|' -f2 | grep -o '`[A-Z_]*`' | tr -d '`')
    ((${#variables[@]} >= 5)) || fail "found only ${#variables[@]} variables in the README's table"
    for variable in "${variables[@]}"; do
      [[ "$man_text" == *"$variable"* ]] || fail "the manual page does not name $variable, which the README lists"
    done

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

  programs)
    folder=$1
    root="$folder/root"
    debug_deb="$folder/dbgsym.deb"
    [[ -f "$debug_deb" && -d "$root" ]] || { echo "FAIL: no unpacked packages in $folder (the build step failed)" >&2; exit 1; }
    mapfile -t elves < <(programs "$root")
    ((${#elves[@]} == 3)) || fail "${#elves[@]} programs in /usr/lib/zvk-quorvel, not the executable, the client library and the web-process module"
    [[ "$(dpkg-deb -f "$debug_deb" Package)" == zvk-quorvel-desktop-dbgsym ]] || fail "the debug package is not zvk-quorvel-desktop-dbgsym"
    [[ "$(dpkg-deb -f "$debug_deb" Depends)" == "zvk-quorvel-desktop (= $(dpkg-deb -f "$folder/package.deb" Version))" ]] ||
      fail "the debug package depends on <$(dpkg-deb -f "$debug_deb" Depends)>, not on the package's version"
    for elf in "${elves[@]}"; do
      name=${elf#"$root"}
      # Debian's hardening: full RELRO (BIND_NOW), the stack protector, fortified calls, PIE.
      dynamic=$(readelf -d -W "$elf")
      grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || fail "$name is not linked with BIND_NOW (-z now)"
      readelf -l -W "$elf" | grep -q GNU_RELRO || fail "$name has no RELRO segment"
      symbols=$(readelf --dyn-syms -W "$elf")
      grep -q ' __stack_chk_fail' <<<"$symbols" || fail "$name calls no stack protector (__stack_chk_fail)"
      grep -Eq ' __[a-z0-9_]+_chk(@|$)' <<<"$symbols" || fail "$name makes no fortified call (__*_chk)"
      if [[ "$name" != *.so ]]; then
        readelf -h "$elf" | grep -Eq 'Type: +DYN' && grep -Eq '\(FLAGS_1\).*PIE' <<<"$dynamic" ||
          fail "$name is not a position-independent executable"
      fi
      # Stripped, and its debug information in the -dbgsym package where gdb looks it up by build id.
      if readelf -S -W "$elf" | grep -q '\.debug_'; then fail "$name is not stripped"; fi
      id=$(readelf -n "$elf" | sed -n 's/^ *Build ID: *\([0-9a-f]*\)$/\1/p')
      debug_file="$root/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
      if [[ -z "$id" || ! -f "$debug_file" ]]; then
        fail "no debug file for $name (build id <$id>) under /usr/lib/debug/.build-id"
        continue
      fi
      readelf -S -W "$debug_file" 2>/dev/null | grep -q '\.debug_line' || fail "the debug file of $name has no line table"
      # gdb, told where the package put the debug files, reads the program's symbols and lines.
      out=$(timeout -k 5 60 gdb -nx -batch -iex "set debug-file-directory $root/usr/lib/debug" \
        -ex "info line ${entry_points[$(basename "$elf")]:-main}" "$elf" 2>&1) || true
      [[ "$out" == *"No debugging symbols found"* || "$out" != *"Line "[0-9]*" of \""* ]] &&
        fail "gdb finds no symbols of $name through the debug package: $(head -c 600 <<<"$out")"
    done
    finish
    ;;

  lintian)
    folder=$1
    [[ -f "$folder/package.deb" ]] || { echo "FAIL: no package in $folder (the build step failed)" >&2; exit 1; }
    # Informational and pedantic tags are shown; errors, warnings and any hardening tag fail.
    status=0
    out=$(timeout -k 5 280 lintian --pedantic --display-info --fail-on none --no-cfg --color never \
      "$(realpath "$folder/package.deb")" "$(realpath "$folder/dbgsym.deb")" 2>&1) || status=$?
    echo "$out"
    ((status == 0)) || fail "lintian ended with $status (124: still running after 280 s)"
    if grep -q '^[EW]: ' <<<"$out"; then fail "lintian reports errors or warnings"; fi
    if grep -q 'hardening-' <<<"$out"; then fail "lintian reports a hardening tag"; fi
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
    echo "usage: package_test.sh build|contents|programs|reproducible|lintian|version|clean ..." >&2
    exit 2
    ;;
esac
