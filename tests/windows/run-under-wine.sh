#!/usr/bin/env bash
# Runs the Windows program's tests under Wine in a private prefix made here, and checks the
# built program's headers and resources.
#   run-under-wine.sh <windows-host build folder> <objdump>
# Skipped (exit 0 with a line saying so) only when Wine cannot start at all.
set -euo pipefail
build="$(realpath "$1")"
objdump="${2:-x86_64-w64-mingw32-objdump}"
status=0
fail() { echo "FAILED: $*"; status=1; }

# The program: a GUI program that imports nothing from beside itself, with icon 101 in five
# sizes and the version block.
exe="$build/lumivesta_app.exe"
headers="$("$objdump" -p "$exe")"
grep -q "Subsystem.*00000002.*(Windows GUI)" <<<"$headers" || fail "lumivesta_app.exe is not a GUI program"
imports="$(sed -n 's/^\s*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u)"
echo "imports: $(tr '\n' ' ' <<<"$imports")"
for dll in $imports; do
  case "$dll" in
    kernel32.dll|user32.dll|advapi32.dll|shell32.dll|ole32.dll|dwmapi.dll|msvcrt.dll|api-ms-win-*) ;;
    *) fail "lumivesta_app.exe imports $dll, which would be looked up beside it" ;;
  esac
done
icons="$(wrestool -l "$exe")"
echo "$icons"
grep -q -- "--type=14 --name=101" <<<"$icons" || fail "no icon group 101"
workdir="$(mktemp -d)"
wrestool -x -t 14 -n 101 -o "$workdir/icon.ico" "$exe"
sizes="$(icotool -l "$workdir/icon.ico" | sed -n 's/.*--width=\([0-9]*\) --height=\([0-9]*\) --bit-depth=32.*/\1x\2/p' | tr '\n' ' ')"
echo "icon 101: $sizes"
[ "$sizes" = "16x16 32x32 48x48 64x64 128x128 " ] || fail "icon 101 has sizes '$sizes', not 16 to 128 at 32 bits"
wrestool -x --raw -t 16 "$exe" >"$workdir/version.bin"
version="$(iconv -f UTF-16LE -t UTF-8 "$workdir/version.bin" 2>/dev/null | tr -c '[:print:]' '\n' | grep -v '^$' | grep -A1 -x -E 'FileVersion|ProductVersion|OriginalFilename|ProductName' | grep -v -- -- | paste -sd ' ')"
echo "version block: $version"
grep -q "FileVersion 1.0.10+1" <<<"$version" || fail "FileVersion is not 1.0.10+1"
grep -q "ProductVersion 1.0.10+1" <<<"$version" || fail "ProductVersion is not 1.0.10+1"
grep -q "OriginalFilename lumivesta_app.exe" <<<"$version" || fail "OriginalFilename is not lumivesta_app.exe"
manifest="$(wrestool -x --raw -t 24 "$exe")"
grep -q ">PerMonitorV2<" <<<"$manifest" || fail "the manifest does not ask for PerMonitorV2"
grep -q 'level="asInvoker" uiAccess="false"' <<<"$manifest" || fail "the manifest does not run as invoker"
grep -q '8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a' <<<"$manifest" || fail "the manifest does not name Windows 10"

# Wine in a prefix of its own, ended with the run.
export WINEPREFIX="$workdir/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
cleanup() { wineserver -k >/dev/null 2>&1 || true; rm -rf "$workdir"; }
trap cleanup EXIT
if ! wine wineboot -i >"$workdir/wineboot.log" 2>&1; then
  echo "SKIPPED: wine cannot start here, the Windows tests did not run:"
  tail -5 "$workdir/wineboot.log"
  exit "$status"
fi
wineserver -w
cd "$build"

wine winhost_tests.exe || fail "winhost_tests"

# The title bar follows the app mode: 0 dark, 1 light, no value no change.
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize'
wine reg delete "$key" /v AppsUseLightTheme /f >/dev/null 2>&1 || true
wine winhost_tests.exe --expect-theme none || fail "theme without a value"
for row in "0 dark" "1 light"; do
  set -- $row
  wine reg add "$key" /v AppsUseLightTheme /t REG_DWORD /d "$1" /f >/dev/null
  wine winhost_tests.exe --expect-theme "$2" || fail "theme for AppsUseLightTheme=$1"
done

# The registry machine id (absent in a fresh prefix, then the one put there) and the computer
# name, as the system's own tools tell them.
sqm='HKLM\SOFTWARE\Microsoft\SQMClient'
device="$(wine winhost_tests.exe --print-device | tr -d '\r')" || fail "device information could not be read"
[ "$(sed -n 's/^machine-id //p' <<<"$device")" = "" ] || fail "a machine id was read where the registry has none: $device"
machine_id="{$(cat /proc/sys/kernel/random/uuid | tr 'a-z' 'A-Z')}"
wine reg add "$sqm" /v MachineId /t REG_SZ /d "$machine_id" /f >/dev/null
registry_id="$(wine reg query "$sqm" /v MachineId | tr -d '\r' | sed -n 's/.*REG_SZ[[:space:]]*//p')"
device="$(wine winhost_tests.exe --print-device | tr -d '\r')" || fail "device information could not be read"
echo "$device"
[ "$(sed -n 's/^machine-id //p' <<<"$device")" = "$registry_id" ] || fail "machine id is not the registry's $registry_id"
host_name="$(wine hostname | tr -d '\r')"
computer_name="$(sed -n 's/^computer-name //p' <<<"$device")"
# The fully qualified name begins with the host name (a domain may follow).
[ -n "$host_name" ] && [[ "${computer_name,,}" == "${host_name,,}"* ]] || fail "computer name '$computer_name' is not that of host '$host_name'"

# The real program: arguments with spaces, quotes and letters beyond ASCII reach the engine in
# order, and it ends with 0 when its window is closed.
rm -f data/stub-record.txt
code=0
wine lumivesta_app.exe "two words" 'say"hi"' "élève中" --stub-close-after-frame || code=$?
[ "$code" -eq 0 ] || fail "lumivesta_app.exe ended with $code"
expected=$'argument [two words]\nargument [say"hi"]\nargument [élève中]\nargument [--stub-close-after-frame]'
got="$(grep '^argument ' data/stub-record.txt || true)"
[ "$got" = "$expected" ] || fail "the program handed the engine: $got"
grep -qx "visible-before-frame 0" data/stub-record.txt || fail "the window was visible before the first frame"
grep -qx "visible-after-frame 1" data/stub-record.txt || fail "the window did not show after the first frame"

[ "$status" -eq 0 ] && echo "windows host: all checks passed"
exit "$status"
