#!/usr/bin/env bash
# Cross-builds the loader for Windows (build-win/) and its distribution (the folder and .zip of
# scripts/dist-windows.sh), runs the unit tests under Wine, then unpacks the zip into a fresh Wine
# prefix (no Wine Mono, nothing of the build on its paths) and runs the real program from there:
# the version screen as a message box, the file association in the registry (-i, a registry
# query, -u), an error box, the example archive and real programs (NUnit's console, a WinForms
# window, KeePass), each against the Linux loader or the runtime's own mono-sgen.exe.
# Run as root on Debian 12 after the Linux build (scripts/build.sh): the Linux kivpack packs the
# archives. The Wine prefixes live in build-win/, never in ~/.wine.
#
#   KIV_WINDOWS_CACHE   the cross-built dependencies (default /var/cache/kiv-windows), made or
#                       reused by scripts/setup-windows.sh
#   KIV_HOST_BUILD      the Linux build folder (default build)
#   KIV_JOBS            parallel build and test jobs (default: the number of processors)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
started=$SECONDS
export KIV_WINDOWS_CACHE="${KIV_WINDOWS_CACHE:-/var/cache/kiv-windows}"
host_build="${KIV_HOST_BUILD:-build}"
build="$root/build-win"
jobs="${KIV_JOBS:-$(nproc)}"

bash scripts/setup-windows.sh
echo "[test-windows] set-up done after $((SECONDS - started)) s"
[ -x "$host_build/kivpack" ] || bash scripts/build.sh

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_WINDOWS_CACHE="$KIV_WINDOWS_CACHE" \
    -DKIV_HOST_KIVPACK="$(realpath "$host_build/kivpack")"
cmake --build "$build" -j"$jobs"
zip="$(bash scripts/dist-windows.sh "$build")"
echo "[test-windows] build and distribution done after $((SECONDS - started)) s:" \
    "$zip, $(du -k "$zip" | cut -f1) KiB"

# ---- Wine: its own prefix, a virtual display, one server for every run ------------------------
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no .NET or browser installers in the prefix
display_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
cleanup() {
    wineserver -k 2>/dev/null || true
    kill "$xvfb_pid" 2>/dev/null || true
    rm -f "$display_file"
}
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$display_file")"
# A server left running in this prefix (by an earlier run) would keep its own display.
wineserver -k 2>/dev/null || true
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1
    wineserver -w  # the server that made the prefix ends first
fi
wineserver -p
# Wine's own desktop processes start now, with nothing of ours to inherit: a test's output pipe
# must close when the test ends.
wine cmd /c exit >/dev/null 2>&1 </dev/null

ctest --test-dir "$build" --output-on-failure -j"$jobs"
echo "[test-windows] unit tests done after $((SECONDS - started)) s"

# ---- The distribution under Wine -------------------------------------------------------------
# A fresh prefix with the zip unpacked into its Program Files, as a user would have it: the
# runtime, its framework and the programs come from that folder alone.
wineserver -k
export WINEPREFIX="$build/wineprefix-fresh"
rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1
wineserver -w
wineserver -p
wine cmd /c exit >/dev/null 2>&1 </dev/null
# Windows has Microsoft Sans Serif, which WinForms takes as its default font; Wine has none of that
# name and stands another sans serif font in for it.
wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "Microsoft Sans Serif" /d "DejaVu Sans" \
    /f >/dev/null 2>&1
unset WINEPATH MONO_PATH MONO_CONFIG KIV_RUNTIME_LIBRARY KIV_RUNTIME_ROOT
programs="$WINEPREFIX/drive_c/Program Files"
(cd "$programs" && cmake -E tar xf "$zip")
installed="$programs/$(basename "$zip" .zip)"
loader="$installed/bin/kivloader.exe"
loader_windows="$(winepath -w "$loader" 2>/dev/null)"
failures=0
check() {  # check DESCRIPTION CONDITION...
    local what="$1"
    shift
    if "$@"; then
        echo "[test-windows] ok: $what"
    else
        echo "[test-windows] FAILED: $what"
        failures=$((failures + 1))
    fi
}

# Closes the message box captioned $1 once it is shown, as a user would (OK by Enter); prints the
# box's window id, or nothing when no such box appeared.
close_box() {
    local window
    window="$(timeout 60 xdotool search --sync --name "^$1\$" 2>/dev/null | head -1)" || true
    [ -n "$window" ] || return 0
    xdotool windowfocus --sync "$window" key --clearmodifiers Return
    echo "$window"
}

# Runs the loader with the arguments; a box captioned $1 (or "-" for none) is closed. Sets
# `status`, `out`, `box`.
launch() {
    local caption="$1"
    shift
    local box_file
    box_file="$(mktemp)"
    local closer=""
    if [ "$caption" != "-" ]; then
        close_box "$caption" >"$box_file" &
        closer=$!
    fi
    set +e
    out="$(timeout 120 wine "$loader" "$@" </dev/null 2>&1 | tr -d '\r'; exit "${PIPESTATUS[0]}")"
    status=$?
    set -e
    if [ -n "$closer" ]; then wait "$closer"; fi
    box="$(cat "$box_file")"
    rm -f "$box_file"
}

launch "Version" -v
check "-v shows the version screen as a message box and exits with 2" \
    test "$status" = 2 -a -n "$box"

launch - -d -v
check "-d -v writes the version screen naming WINDOWS and exits with 2" \
    test "$status" = 2
check "-d -v output" grep -q "OS: WINDOWS" <<<"$out"

launch "Info" -i
check "-i installs, tells so in a box and exits with 10" test "$status" = 10 -a -n "$box"
association="$(wine reg query 'HKCU\Software\Classes\.kiv' 2>/dev/null | tr -d '\r')"
command="$(wine reg query 'HKCU\Software\Classes\KIV.Loader.1\shell\open\command' 2>/dev/null |
    tr -d '\r')"
echo "$association"
echo "$command"
check "the registry names KIV.Loader.1 for .kiv" grep -q "REG_SZ *KIV.Loader.1" <<<"$association"
check "the open command starts this loader with the file" \
    grep -qF "\"$loader_windows\" \"%1\"" <<<"$command"

# A program whose library is served from the archive's private folder, packed by the host's
# kivpack: the loader's own work (manifest, probing, serving, arguments, exit code).
served="$build/served-library"
rm -rf "$served" && mkdir -p "$served/lib"
cp "$build/examples/greeter/lib/Greetings.dll" "$served/lib/"
cat >"$served/Served.cs" <<'CS'
using Examples.Library;
namespace Served {
    class Program {
        static int Main(string[] args) {
            System.Console.WriteLine(Greetings.Format("Hello from a served library!", args));
            return 5;
        }
    }
}
CS
printf '<configuration><runtime><assemblyBinding xmlns="urn:schemas-microsoft-com:asm.v1">%s</assemblyBinding></runtime></configuration>\n' \
    '<probing privatePath="lib"/>' >"$served/Served.exe.config"
mcs -nologo -sdk:4.5 -out:"$served/Served.exe" -r:"$served/lib/Greetings.dll" "$served/Served.cs"
"$host_build/kivpack" create "$served/Served.exe" -o "$served/Served.kiv" >/dev/null
launch - "$(winepath -w "$served/Served.kiv")" "a b" c
echo "$out"
check "Served.kiv exits with the program's code 5" test "$status" = 5
expected=$'Hello from a served library!\nArguments (2):\n  [0] a b\n  [1] c'
check "Served.kiv prints the program's output, arguments intact" test "$out" = "$expected"

# The example reads its greeting from its configuration (System.Configuration, the framework's
# file functions): its output, exit code and -d trace are the Linux loader's for the same archive,
# but for the trace lines that name each system's paths and the build's own key.
host_loader="$(realpath "$host_build/kivloader")"
linux_home="$build/linux-home"
rm -rf "$linux_home" && mkdir -p "$linux_home"
linux_launch() {  # the Linux loader for a user of its own, with no display; sets `status`, `out`
    set +e
    out="$(env -u DISPLAY HOME="$linux_home" XDG_DATA_HOME="$linux_home/share" \
        XDG_CONFIG_HOME="$linux_home/config" "$host_loader" "$@" </dev/null 2>&1)"
    status=$?
    set -e
}
trace_lines() {
    grep -vE '^(KIV WorkingPath:|CLR Path:|CLR Security:|MFT AppConfig:|KIV Archive shown as)' |
        sed -E 's/(KIVLoaderManager, .*P=)[0-9a-f]+/\1<key>/'
}
same() {  # same DESCRIPTION EXPECTED ACTUAL: a check, with the difference shown when there is one
    [ "$2" = "$3" ] || diff <(echo "$2") <(echo "$3") || true
    check "$1" test "$2" = "$3"
}
cd "$build/examples"
linux_launch -i
linux_launch Greeter.kiv x y
linux_greeter="$out (exit $status)"
linux_launch -d Greeter.kiv x y
linux_trace="$(trace_lines <<<"$out")"
launch - Greeter.kiv x y
echo "$out"
same "Greeter.kiv x y prints and exits as on Linux" "$linux_greeter" "$out (exit $status)"
check "Greeter.kiv x y exits with 7" test "$status" = 7
launch - -d Greeter.kiv x y
same "-d Greeter.kiv x y traces as on Linux" "$linux_trace" "$(trace_lines <<<"$out")"
cd "$root"

# ---- Real programs ------------------------------------------------------------------------------
# Where a program fails under Wine, the runtime's own mono-sgen.exe (from the same build, put
# beside the runtime library in the unpacked distribution) runs the unpacked program to compare.
cp "$KIV_WINDOWS_CACHE/mono/bin/mono-sgen.exe" "$installed/bin/"
mono_sgen="$installed/bin/mono-sgen.exe"
shots="$build/screenshots"
rm -rf "$shots" && mkdir -p "$shots"

# Gives the process $1 five seconds to end, then ends it; sets `status` (its exit code, or "none"
# when it had to be ended).
end_process() {
    for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
    status=none
    set +e
    if kill -0 "$1" 2>/dev/null; then
        kill "$1"
        wait "$1"
    else
        wait "$1"
        status=$?
    fi
    set -e
}

# Runs wine with the arguments in folder $1 until the program has written the file $2 there, then
# end_process; sets `out` and `status`.
run_until_written() {
    local folder="$1" written="$2"
    shift 2
    rm -f "$folder/$written"
    local output
    output="$(mktemp)"
    (cd "$folder" && exec timeout 180 wine "$@" </dev/null >"$output" 2>&1) &
    local pid=$!
    local tenths=0
    while kill -0 "$pid" 2>/dev/null && [ ! -s "$folder/$written" ] && [ "$tenths" -lt 1800 ]; do
        sleep 0.1
        tenths=$((tenths + 1))
    done
    end_process "$pid"
    out="$(tr -d '\r' <"$output")"
    rm -f "$output"
}

# Starts wine with the arguments in the background and waits for a window whose name matches the
# regular expression $1; sets `pid` and `window` (empty when none appeared within 90 seconds).
start_windowed() {
    local name="$1"
    shift
    timeout 180 wine "$@" </dev/null >/dev/null 2>&1 &
    pid=$!
    window="$(timeout 90 xdotool search --sync --name "$name" 2>/dev/null | head -1)" || true
}

# Number of colours in a picture: a blank window has one or two.
colours() { identify -format '%k' "$1" 2>/dev/null || echo 0; }

# NUnit 2.6's console runner, which runs the tests in a domain of its own. Its libraries are in
# Debian's GAC, which a Windows machine lacks: they are packed beside it, and the test assembly's
# folder holds nunit.framework.dll, as a Windows user would have them. Compared: the summary, the
# failure and the test cases of TestResult.xml (times left out), against the Linux loader's run of
# the same archive.
nunit="$build/nunit"
rm -rf "$nunit" && mkdir -p "$nunit/run" "$nunit/unpacked"
nunit_gac() { echo "/usr/lib/mono/gac/$1/2.6.4.0__96d09a1eb7f44a77/$1.dll"; }
nunit_libraries=()
for name in nunit-console-runner nunit.core nunit.core.interfaces nunit.util; do
    nunit_libraries+=("$(nunit_gac $name)")
done
# (kivpack warns of the private folders its configuration names, which stay empty.)
"$host_build/kivpack" create -w Caller /usr/lib/nunit/nunit-console.exe "${nunit_libraries[@]}" \
    -o "$nunit/nunit-console.kiv" >/dev/null 2>&1
cp /usr/lib/nunit/nunit-console.exe /usr/lib/nunit/nunit-console.exe.config \
    "${nunit_libraries[@]}" "$nunit/unpacked/"
cp "$(nunit_gac nunit.framework)" "$nunit/run/"
mcs -nologo -target:library -out:"$nunit/run/Tests.dll" -r:"$nunit/run/nunit.framework.dll" \
    "$root/tests/e2e/programs/SampleTests.cs"
nunit_result() {  # the console's summary and failures, then TestResult.xml's test cases
    sed -n '/^Tests run:/,/^  But was:/p' <<<"$1" | sed -E 's/Time: [0-9.]+ seconds/Time: T/'
    grep -o '<test-case [^>]*>' "$nunit/run/TestResult.xml" | sed 's/ time="[^"]*"//'
}
cd "$nunit/run"
linux_launch ../nunit-console.kiv Tests.dll
linux_nunit="$(nunit_result "$out")"
linux_nunit_status=$status
cd "$root"
run_until_written "$nunit/run" TestResult.xml "$loader" "$(winepath -w "$nunit/nunit-console.kiv")" \
    Tests.dll
echo "$out" | sed -n '/^Tests run:/,/^  But was:/p'
same "nunit-console.kiv Tests.dll: the result is the Linux result" "$linux_nunit" \
    "$(nunit_result "$out")"
nunit_status=$status
run_until_written "$nunit/run" TestResult.xml "$mono_sgen" \
    "$(winepath -w "$nunit/unpacked/nunit-console.exe")" Tests.dll
same "mono-sgen.exe on the unpacked nunit-console: the same result" "$linux_nunit" \
    "$(nunit_result "$out")"
echo "[test-windows] nunit-console's exit code: $linux_nunit_status on Linux, $nunit_status" \
    "packed under Wine, $status unpacked under mono-sgen.exe (none: did not end)"
if [ "$nunit_status" != none ]; then
    check "nunit-console.kiv exits as on Linux" test "$nunit_status" = "$linux_nunit_status"
fi

# A WinForms program of our own: its main window appears (a screenshot with more than a few
# colours), a click on its button closes it, and the loader ends with the program's exit code.
winforms="$build/winforms"
rm -rf "$winforms" && mkdir -p "$winforms"
mcs -nologo -target:winexe -r:System.Windows.Forms -r:System.Drawing \
    -out:"$winforms/Window.exe" "$root/tests/e2e/windows/Window.cs"
"$host_build/kivpack" create "$winforms/Window.exe" -o "$winforms/Window.kiv" >/dev/null
start_windowed "^KIV WinForms$" "$loader" "$(winepath -w "$winforms/Window.kiv")"
check "Window.kiv opens its main window" test -n "$window"
if [ -n "$window" ]; then
    sleep 3  # painted
    import -window "$window" "$shots/winforms-window.png"
    echo "[test-windows] screenshot: $shots/winforms-window.png," \
        "$(colours "$shots/winforms-window.png") colours"
    check "the window shows its content" test "$(colours "$shots/winforms-window.png")" -gt 16
    xdotool mousemove --window "$window" 50 235 click 1
fi
end_process "$pid"
check "a click on Close ends Window.kiv with the program's code 4" test "$status" = 4

# KeePass 2.47 (Debian's keepass2), packed by kivpack as it ships. On Windows it takes the runtime
# for the .NET Framework and so reads a text box's Multiline in its CreateParams, which Mono's
# WinForms asks for before the box exists: its main form is not built, and it shows an error box
# (captioned "KeePass - Fatal Error") with the error report copied to the clipboard. The runtime's own
# mono-sgen.exe on the unpacked program shows the same; the reports are compared.
keepass="$build/keepass"
rm -rf "$keepass" && mkdir -p "$keepass"
cp -rL /usr/lib/keepass2 "$keepass/unpacked"
"$host_build/kivpack" create "$keepass/unpacked/KeePass.exe" -o "$keepass/KeePass.kiv" >/dev/null
keepass_run() {  # keepass_run SCREENSHOT wine-arguments...; sets `report`
    local shot="$1"
    shift
    start_windowed "^KeePass" "$@"
    report=""
    if [ -n "$window" ]; then
        sleep 3
        import -window root "$shot"
        report="$(timeout 10 xclip -o -selection clipboard 2>/dev/null | tr -d '\r')" || true
    fi
    end_process "$pid"
}
keepass_run "$shots/keepass-kivloader.png" "$loader" "$(winepath -w "$keepass/KeePass.kiv")"
packed_report="$report"
keepass_run "$shots/keepass-mono-sgen.png" "$mono_sgen" \
    "$(winepath -w "$keepass/unpacked/KeePass.exe")"
echo "[test-windows] KeePass under Wine (screenshots $shots/keepass-*.png):"
head -4 <<<"$packed_report"
check "KeePass.kiv shows a window" test -n "$packed_report"
same "KeePass.kiv shows what mono-sgen.exe shows for the unpacked KeePass" "$report" \
    "$packed_report"

launch "Error" "$(winepath -w "$build")\\no-such-archive.kiv"
check "a missing archive is an error box and exit code 1" test "$status" = 1 -a -n "$box"

launch "Info" -u
check "-u removes the association, tells so in a box and exits with 11" \
    test "$status" = 11 -a -n "$box"
set +e
wine reg query 'HKCU\Software\Classes\.kiv' >/dev/null 2>&1
gone=$?
set -e
check "the registry no longer knows .kiv" test "$gone" != 0

echo "[test-windows] launches done after $((SECONDS - started)) s"
if [ "$failures" -gt 0 ]; then
    echo "[test-windows] $failures launch checks failed"
    exit 1
fi
