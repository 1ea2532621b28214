#!/usr/bin/env bash
# The Debian package as a student gets it: CPack builds it from this build folder into a
# temporary folder; its control data must name the libraries the program links and the
# modules it loads at run time, all of which this system can provide; it must hold exactly
# the program, its data/ folder and the desktop files, which the validators accept; and the
# extracted program, started as its desktop entry says, must open its window on its own
# Xvfb display with nothing from the build folder.
#   deb_package_test.sh <source dir> <build dir> <artifacts dir>
#   deb_package_test.sh --window <extracted root> <artifacts dir>   (the part under Xvfb)
set -euo pipefail

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
fatal() { echo "FAIL: $*" >&2; exit 1; }
finish() {
  [ "$failures" -eq 0 ] || fatal "$failures check(s) failed"
  echo "$1"
}

readonly title="Lumivesta Masterclass"
readonly program_dir=usr/lib/lumivesta

# --- the extracted program under this process's own display ----------------------------
if [ "${1:-}" = "--window" ]; then
  root="$2"
  artifacts="$3"
  desktop="$(echo "$root"/usr/share/applications/*.desktop)"
  home="$(mktemp -d)"
  app_pid=""
  stop_app() {
    if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
      kill "$app_pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$app_pid" 2>/dev/null || true
    fi
    app_pid=""
  }
  trap 'stop_app; rm -rf "$home"' EXIT

  # A loopback port where nothing listens, so every request of the app is refused at once.
  port=""
  for _ in $(seq 50); do
    candidate=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then port="$candidate"; break; fi
  done
  [ -n "$port" ] || fatal "no free loopback port found"

  # The command of the desktop entry, without its field codes, found on a PATH that starts
  # with the package's bin/, in an environment that holds nothing of the build or the tests.
  command="$(sed -n 's/^Exec=//p' "$desktop" | sed -E 's/ %[fFuUick]//g')"
  mkdir -p "$home/runtime" && chmod 700 "$home/runtime"
  env -i HOME="$home" PATH="$root/usr/bin:/usr/bin:/bin" DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" \
    XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=xcb \
    LUMIVESTA_PREFERENCES_FILE="$home/preferences.ini" LUMIVESTA_DOCUMENTS_DIR="$home/Documents" \
    LUMIVESTA_BASE_URL="http://127.0.0.1:$port" \
    $command >"$home/output.txt" 2>&1 &
  app_pid=$!

  # The window of that process with the program's title, mapped and drawn: more than a
  # handful of colours, so more than an empty frame.
  window=""
  for _ in $(seq 600); do
    kill -0 "$app_pid" 2>/dev/null || { cat "$home/output.txt" >&2; fatal "the program ended before its window showed"; }
    for id in $(xwininfo -root -tree 2>/dev/null | grep -F "\"$title\":" | awk '{print $1}'); do
      pid="$(xprop -id "$id" _NET_WM_PID 2>/dev/null | sed -n 's/.* = //p')"
      [ "$pid" = "$app_pid" ] || continue
      xwininfo -id "$id" | grep -q 'Map State: IsViewable' || continue
      import -window "$id" "$home/window.png" 2>/dev/null || continue
      if [ "$(identify -format %k "$home/window.png")" -gt 16 ]; then window="$id"; break 2; fi
    done
    sleep 0.1
  done
  if [ -z "$window" ]; then
    cat "$home/output.txt" >&2
    fatal "no drawn window titled \"$title\" of the program came up"
  fi
  mkdir -p "$artifacts" && cp "$home/window.png" "$artifacts/installed-package-window.png"

  # It is the extracted program and its own app library, not those of the build folder.
  [ "$(readlink "/proc/$app_pid/exe")" = "$root/$program_dir/lumivesta_app" ] ||
    fail "the running program is $(readlink "/proc/$app_pid/exe"), not the extracted one"
  grep -qF "$root/$program_dir/data/app.so" "/proc/$app_pid/maps" ||
    fail "the running program did not load $program_dir/data/app.so from the package"
  # The desktop entry's window class is the one the window carries, so a launcher and a
  # task bar put the window under the entry's name and icon.
  wm_class="$(xprop -id "$window" WM_CLASS | sed -n 's/.*", "\(.*\)"$/\1/p')"
  entry_class="$(sed -n 's/^StartupWMClass=//p' "$desktop")"
  [ "$wm_class" = "$entry_class" ] || fail "the window class is \"$wm_class\", the desktop entry says \"$entry_class\""
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended after showing its window"
  stop_app
  finish "the extracted program showed its window (screenshot: $artifacts/installed-package-window.png)"
  exit 0
fi

# --- the package ------------------------------------------------------------------------
source_dir="$1"
build_dir="$2"
artifacts="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

app_id="$(sed -n 's/^application_id=//p' "$source_dir/app/core/config/defaults.ini")"
[ -n "$app_id" ] || fatal "no application_id in defaults.ini"

cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.txt" 2>&1 ||
  { cat "$work/cpack.txt" >&2; fatal "cpack failed"; }
debs=("$work"/out/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fatal "cpack made no single .deb: ${debs[*]}"
deb="${debs[0]}"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
dpkg-deb -I "$deb"

# Control data. The linked libraries come from dpkg-shlibdeps, which gives each a least
# version; the modules loaded only at run time are named by the package itself.
[ "$(dpkg-deb -f "$deb" Package)" = lumivesta ] || fail "package name: $(dpkg-deb -f "$deb" Package)"
depends="$(dpkg-deb -f "$deb" Depends)"
# libmpv2 is loaded when the first lesson opens, so the package names it with its version.
for library in libqt6core6 libqt6gui6 libqt6qml6 libqt6quick6 libmpv2 libssl3 libqcoro6core0 libc6; do
  grep -qE "(^|, )$library \(>= [^)]+\)" <<<"$depends" || fail "Depends has no $library with its least version"
done
for module in qml6-module-qtquick-controls qml6-module-qtquick-layouts qml6-module-qtquick-shapes \
              qml6-module-qt5compat-graphicaleffects qt6-image-formats-plugins fonts-noto-color-emoji; do
  grep -qE "(^|, )$module(,|$)" <<<"$depends" || fail "Depends has no $module"
done
# Every dependency is one this system has: a misspelt or missing name fails here.
IFS=',' read -ra relations <<<"$depends"
for relation in "${relations[@]}"; do
  satisfied=0
  IFS='|' read -ra choices <<<"$relation"
  for choice in "${choices[@]}"; do
    name="$(awk '{print $1}' <<<"$choice")"
    least="$(sed -n 's/.*(>= *\([^)]*\)).*/\1/p' <<<"$choice")"
    installed="$(dpkg-query -W -f='${Status} ${Version}' "$name" 2>/dev/null || true)"
    [[ "$installed" == "install ok installed "* ]] || continue
    if [ -z "$least" ] || dpkg --compare-versions "${installed##* }" ge "$least"; then satisfied=1; fi
  done
  [ "$satisfied" -eq 1 ] || fail "dependency not met on this system:$relation"
done

# Contents: exactly the program, its library, the command and the desktop files.
expected="$work/expected.txt"
{
  echo "./usr/bin/lumivesta -> ../lib/lumivesta/lumivesta_app"
  echo "./$program_dir/data/app.so"
  echo "./$program_dir/lumivesta_app"
  echo "./usr/share/applications/$app_id.desktop"
  echo "./usr/share/doc/lumivesta/copyright"
  for size in 16 24 32 48 64 128 256 512; do
    echo "./usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
  done
  echo "./usr/share/icons/hicolor/scalable/apps/$app_id.svg"
  echo "./usr/share/metainfo/$app_id.metainfo.xml"
} | sort >"$expected"
dpkg-deb -c "$deb" >"$work/contents.txt"
grep -v '^d' "$work/contents.txt" | awk '{ $1=$2=$3=$4=$5=""; sub(/^ +/, ""); print }' | sort >"$work/files.txt"
diff -u "$expected" "$work/files.txt" >&2 || fail "the package holds other files than expected (diff above)"
grep -qE "^-rwxr-xr-x .* \./$program_dir/lumivesta_app$" "$work/contents.txt" || fail "the program is not executable"

root="$work/root"
dpkg-deb -x "$deb" "$root"

# Nothing in the installed files points back into the build folder.
for binary in "$root/$program_dir/lumivesta_app" "$root/$program_dir/data/app.so"; do
  if readelf -d "$binary" | grep -E 'RPATH|RUNPATH'; then fail "$binary carries a library search path"; fi
  if grep -qF "$build_dir" "$binary"; then fail "$binary names the build folder $build_dir"; fi
done

# The desktop files, as the desktop's tools read them.
desktop="$root/usr/share/applications/$app_id.desktop"
metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"
echo "desktop-file-validate:"
if ! report="$(desktop-file-validate "$desktop" 2>&1)" || [ -n "$report" ]; then
  fail "desktop-file-validate: $report"
fi
echo "${report:-(no findings)}"
echo "appstreamcli validate --no-net:"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate refused $metainfo"
[ "$(sed -n 's/^Icon=//p' "$desktop")" = "$app_id" ] || fail "the desktop entry's icon is not $app_id"
grep -qF "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
  fail "the metadata does not launch $app_id.desktop"
grep -qF "<release version=\"$(dpkg-deb -f "$deb" Version | sed 's/-[^-]*$//')\"" "$metainfo" ||
  fail "the metadata's release is not the package's version"
for binary in $(sed -n 's:.*<binary>\(.*\)</binary>.*:\1:p' "$metainfo"); do
  [ -x "$root/usr/bin/$binary" ] || fail "the metadata names the command $binary, which the package lacks"
done

# Each icon is a PNG of its folder's size.
for size in 16 24 32 48 64 128 256 512; do
  icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
  read -r signature < <(od -An -tx1 -N8 "$icon" | tr -d ' \n'; echo)
  [ "$signature" = 89504e470d0a1a0a ] || { fail "$icon is not a PNG"; continue; }
  read -r width height < <(od -An -tu4 --endian=big -j16 -N8 "$icon")
  [ "$width" = "$size" ] && [ "$height" = "$size" ] || fail "$icon is ${width}x${height}"
done

# The extracted program, on a display of its own.
xvfb-run -a -s "-screen 0 1600x1000x24" "$0" --window "$root" "$artifacts" || fail "the extracted program's window"
finish "the package passed"
