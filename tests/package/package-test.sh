#!/usr/bin/env bash
# Builds the Debian package from the build tree, checks it with lintian, installs it with apt,
# runs the example archive with the installed kivloader, checks the .kiv file type, the manual
# page and the completion, removes the package and checks that nothing of it is left.
# Needs root and apt; skipped (77) elsewhere, and when a kivloader package is already installed
# (it would be replaced and removed).
set -euo pipefail
build=$(cd "$1" && pwd)

if [[ $(id -u) != 0 ]] || ! command -v apt-get > /dev/null || ! command -v cpack > /dev/null; then
    echo "skipped: needs root, apt-get and cpack"; exit 77
fi
if dpkg-query -W -f='${Status}' kivloader 2> /dev/null | grep -q 'install ok'; then
    echo "skipped: a kivloader package is installed already"; exit 77
fi

work=$(mktemp -d)
installed=no
newuser=
cleanup() {
    [[ $installed == yes ]] && apt-get remove -y kivloader > /dev/null 2>&1 || true
    [[ -n $newuser ]] && userdel "$newuser" > /dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# ---- build and check -------------------------------------------------------------------------
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" > "$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/kivloader_*.deb)
echo "package: $(basename "$deb")"
lintian "$deb" > "$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
! grep -q '^E: ' "$work/lintian.log" || fail "lintian reports errors"
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' | grep -v '/$' > "$work/files"
for expected in /usr/bin/kivloader /usr/bin/kivpack /usr/share/man/man1/kivloader.1.gz \
        /usr/share/man/man1/kivpack.1.gz /usr/share/man/man5/kiv.5.gz \
        /usr/share/bash-completion/completions/kivpack \
        /usr/share/mime/packages/kiv-loader-kiv.xml /usr/share/applications/KIV.Loader.1.desktop \
        /usr/share/bash-completion/completions/kivloader /usr/share/doc/kivloader/copyright; do
    grep -qx "$expected" "$work/files" || fail "the package lacks $expected"
done

# ---- install and use -------------------------------------------------------------------------
installed=yes
apt-get install -y "$deb" > "$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install"; }
[[ $(command -v kivloader) == /usr/bin/kivloader ]] || fail "kivloader is not /usr/bin/kivloader on PATH"

# ---- a new user's first day: an account of its own, nothing set, never ran -i ----------------
newuser=kivnew$$
useradd --home-dir "$work/newuser" --create-home --shell /bin/bash "$newuser" ||
    fail "useradd $newuser"
chmod 755 "$work"
# As that user, with the environment a login gives it (or none at all, without a home folder).
as_user() { runuser -u "$newuser" -- env -i PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"; }
as_user_at_home() { as_user HOME="$work/newuser" bash -c "cd ~ && $1"; }
cat > "$work/newuser/Hello.cs" <<'EOT'
class Hello { static void Main(string[] a) { System.Console.WriteLine("Hello, " + string.Join(" ", a)); } }
EOT
cat > "$work/newuser/Squares.cs" <<'EOT'
class Squares { static void Main() { System.Console.WriteLine(4 * 4); } }
EOT
chown "$newuser" "$work/newuser/Hello.cs" "$work/newuser/Squares.cs"
set +e
output=$(as_user_at_home 'mcs -out:Hello.exe Hello.cs && kivpack create Hello.exe -o Hello.kiv >/dev/null && kivloader Hello.kiv day one' 2>&1)
[[ $output == "Hello, day one" ]] || fail "a new user's first start without -i: $output"
output=$(as_user bash -c "cd '$work/newuser' && kivloader Hello.kiv no home" 2>&1)
[[ $output == "Hello, no home" ]] || fail "a start without a home folder: $output"
output=$(as_user_at_home "cp Hello.kiv 'Hello (1).kiv' && kivloader 'Hello (1).kiv' renamed" 2>&1)
[[ $output == "Hello, renamed" ]] || fail "a renamed archive: $output"
# The compiler, packed as it is installed, compiles a file named relative to where it was started.
output=$(as_user_at_home 'mkdir -p tools src && mv Squares.cs src/ && kivpack create /usr/lib/mono/4.5/mcs.exe -o tools/mcs.kiv >/dev/null && cd src && kivloader ../tools/mcs.kiv Squares.cs && mono Squares.exe' 2>&1)
set -e
[[ $output == *16 ]] || fail "a packed mcs in the caller's folder: $output"
[[ ! -e $work/newuser/.local/share/kiv-loader ]] || fail "a start wrote a policy for the new user"
echo "a new user starts archives without -i"

# A user of its own: nothing registered for it yet.
export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config
export KIV_RUNTIME_ROOT=$work/home/runtime/ DISPLAY= WAYLAND_DISPLAY=
mkdir -p "$HOME"
cp "$build/examples/Greeter.kiv" "$work/Greeter.kiv"
type=$(xdg-mime query filetype "$work/Greeter.kiv")
[[ $type == application/x-kiv ]] || fail "the file type is '$type' without -i"

set +e
kivloader -i > "$work/install.log" 2>&1; code=$?
set -e
[[ $code == 10 ]] || { cat "$work/install.log"; fail "kivloader -i ended with $code"; }
set +e
output=$(cd "$work" && kivloader Greeter.kiv x y 2>&1); code=$?
set -e
echo "$output"
[[ $code == 7 ]] || fail "the example ended with $code, not 7"
grep -q 'Hello from inside Greeter.kiv!' <<< "$output" || fail "the example's greeting is missing"

# Minimal images tell dpkg to leave manual pages out (path-exclude): the pages are then read from
# the package itself.
if [[ -e /usr/share/man/man1/kivloader.1.gz ]]; then
    page=$(MANPAGER=cat MANWIDTH=80 man kivloader 2> /dev/null)
    page5=$(MANPAGER=cat MANWIDTH=80 man 5 kiv 2> /dev/null)
elif grep -qs '^path-exclude=/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
    echo "note: dpkg leaves manual pages out here; reading them from the package"
    dpkg-deb -x "$deb" "$work/unpacked"
    page=$(MANPAGER=cat MANWIDTH=80 man -l "$work/unpacked/usr/share/man/man1/kivloader.1.gz")
    page5=$(MANPAGER=cat MANWIDTH=80 man -l "$work/unpacked/usr/share/man/man5/kiv.5.gz")
else
    fail "the manual page was not installed"
fi
grep -q 'kivloader - run a managed application' <<< "$page" || fail "man kivloader shows no page"
grep -q 'archive format' <<< "$page5" || fail "man 5 kiv shows no page"

# The installed packer checks the example as the installed loader runs it.
kivpack verify "$work/Greeter.kiv" > "$work/verify.log" 2>&1 || { cat "$work/verify.log"; fail "kivpack verify"; }
# One version: the package's is the programs' own, with the Debian revision after it.
version=$(kivloader --version)
[[ $(kivpack --version) == "kivpack ${version#kivloader }" ]] || fail "kivpack --version differs from '$version'"
package_version=$(dpkg-query -W -f='${Version}' kivloader)
[[ $package_version == "${version#kivloader }-1" ]] || fail "the package is $package_version, the loader '$version'"
bash -c 'source /usr/share/bash-completion/completions/kivloader && complete -p kivloader' \
    > /dev/null || fail "the completion does not load"

# ---- remove ----------------------------------------------------------------------------------
apt-get remove -y kivloader > "$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "apt-get remove"; }
installed=no
left=0
while read -r file; do
    if [[ -e $file ]]; then echo "left behind: $file" >&2; left=1; fi
done < "$work/files"
[[ $left == 0 ]] || fail "files of the package are left"
# Asked for a user without -i of their own (this one registered the type for itself).
type=$(XDG_DATA_HOME=$work/other XDG_CONFIG_HOME=$work/other xdg-mime query filetype "$work/Greeter.kiv")
[[ $type != application/x-kiv ]] || fail "the file type outlives the package"
echo "package installs, runs, documents itself and goes away cleanly"
