#!/usr/bin/env bash
# Installs the cross tools and builds the Windows (x86_64, mingw-w64) dependencies from Debian's
# sources into a cache folder outside the clone; a part already in the cache is reused.
# Run as root on Debian 12 (bookworm).
#
#   KIV_WINDOWS_CACHE   the cache folder (default /var/cache/kiv-windows)
#   KIV_MONO_DSC        a Debian source package of mono already downloaded (its .dsc); without it
#                       the source comes from apt-get source
#   KIV_SKIP_MONO=1     leaves the runtime and the framework out (the unit tests do not need them)
#
# What the cache holds afterwards:
#   x86_64-w64-mingw32/   pugixml, minizip and GoogleTest: headers, static libraries, CMake and
#                         pkg-config files (zlib comes from Debian's libz-mingw-w64-dev)
#   mono/                 the Mono runtime for Windows as built: bin/libmonosgen-2.0.dll and
#                         mono-sgen.exe, include/mono-2.0, lib/pkgconfig
#   framework/            what the loader needs beside it on Windows: bin/libmonosgen-2.0.dll
#                         (stripped), lib/mono/4.5 (the class libraries built for Windows from the
#                         same source, Debian's platform-neutral ones, the facades), etc/mono
#   src/, work/           the unpacked sources, build folders and logs (may be deleted)
# The runtime and the framework are built again when this machine's mono-devel has another
# version, the framework also when scripts/patches/mono-windows-classes.patch changes.
set -euo pipefail
shopt -s inherit_errexit
here="$(cd "$(dirname "$0")/.." && pwd)"
cache="${KIV_WINDOWS_CACHE:-/var/cache/kiv-windows}"
prefix="$cache/x86_64-w64-mingw32"
jobs="${KIV_JOBS:-$(nproc)}"
host=x86_64-w64-mingw32
mkdir -p "$cache/src" "$cache/work" "$prefix"

packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    mingw-w64-x86-64-dev libz-mingw-w64-dev
    wine wine64 xvfb xauth xdotool imagemagick xclip fonts-dejavu-core
    nunit-console keepass2
    cmake make autoconf automake libtool gettext pkg-config dpkg-dev patch python3
    mono-devel
)
source "$here/scripts/packages.sh"
install_missing --no-install-recommends -- "${packages[@]}"

# apt-get source needs the archive's source lists, which a machine may lack (it lists only binary
# packages): they are added beside the binary ones, for the same archives and suites.
ensure_source_lists() {
    [ -n "$(apt-cache showsrc zlib 2>/dev/null)" ] && return 0
    local out=/etc/apt/sources.list.d/kiv-windows-src
    : > "$out.sources"
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && [ "$f" != "$out.sources" ] || continue
        sed 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/' "$f" >> "$out.sources"
        echo >> "$out.sources"
    done
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb[[:space:]]\(.*\)$/deb-src \1/p' /etc/apt/sources.list > "$out.list"
    fi
    apt-get update
}
ensure_source_lists

toolchain="$here/cmake/mingw-w64.cmake"
log() { printf '[setup-windows] %s (at %d s)\n' "$*" "$SECONDS"; }

# Downloads Debian's source package $1 into $2: version $3 when given and the archive has it, else
# the newest version whose files the archive has (a mirror may list a security update whose files
# it lacks), refreshing the lists once.
fetch_source() {
    local v
    for attempt in 1 2; do
        for v in ${3:-} $(apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -urV); do
            (cd "$2" && apt-get source --download-only "$1=$v" >/dev/null 2>&1) && return 0
        done
        [ "$attempt" = 1 ] && apt-get update >/dev/null
    done
    echo "setup-windows: no source of $1 could be downloaded" >&2
    return 1
}

# Unpacks Debian's source of $1 into $cache/src/$1 (once) and prints that folder.
debian_source() {
    local name="$1" dir="$cache/src/$1"
    if [ ! -f "$dir/.unpacked" ]; then
        rm -rf "$dir" "$cache/src/$name-download"
        mkdir -p "$cache/src/$name-download"
        fetch_source "$name" "$cache/src/$name-download"
        dpkg-source -x "$(ls "$cache/src/$name-download"/*.dsc | head -1)" "$dir" >/dev/null 2>&1
        touch "$dir/.unpacked"
    fi
    printf '%s\n' "$dir"
}

cmake_cross() {
    local src="$1" build="$2"; shift 2
    cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
    cmake --build "$build" -j"$jobs" >/dev/null
    cmake --install "$build" >/dev/null
}

# ---- pugixml ---------------------------------------------------------------------------------
if [ ! -f "$prefix/.pugixml" ]; then
    log "pugixml"
    src="$(debian_source pugixml)"
    cmake_cross "$src" "$cache/work/pugixml" -DPUGIXML_BUILD_TESTS=OFF
    touch "$prefix/.pugixml"
fi

# ---- minizip (zlib's contrib/minizip, as Debian's libminizip) --------------------------------
if [ ! -f "$prefix/.minizip" ]; then
    log "minizip"
    src="$(debian_source zlib)/contrib/minizip"
    work="$cache/work/minizip"
    rm -rf "$work" && mkdir -p "$work" "$prefix/include/minizip" "$prefix/lib/pkgconfig"
    for f in ioapi.c unzip.c zip.c iowin32.c; do
        $host-gcc-posix -O2 -c "$src/$f" -o "$work/${f%.c}.o"
    done
    $host-ar rcs "$prefix/lib/libminizip.a" "$work"/*.o
    cp "$src"/{ioapi.h,unzip.h,zip.h,iowin32.h,crypt.h} "$prefix/include/minizip/"
    cat > "$prefix/lib/pkgconfig/minizip.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: minizip
Description: zip and unzip library (zlib's contrib/minizip) for Windows
Version: 1.2.13
Requires: zlib
Libs: -L\${libdir} -lminizip
Cflags: -I\${includedir} -I\${includedir}/minizip
EOF
    cat > "$prefix/lib/pkgconfig/zlib.pc" <<EOF
prefix=/usr/$host
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: zlib
Description: zlib compression library (libz-mingw-w64-dev)
Version: 1.2.13
Libs: -L\${libdir} -l:libz.a
Cflags: -I\${includedir}
EOF
    touch "$prefix/.minizip"
fi

# ---- GoogleTest --------------------------------------------------------------------------------
if [ ! -f "$prefix/.googletest" ]; then
    log "googletest"
    src="$(debian_source googletest)"
    cmake_cross "$src" "$cache/work/googletest" -DBUILD_GMOCK=ON -Dgtest_force_shared_crt=ON
    touch "$prefix/.googletest"
fi

# ---- Mono ----------------------------------------------------------------------------------------
# The runtime (libmonosgen-2.0.dll) and the Windows flavour of the class libraries are built from
# Debian's mono source of the version this machine's mono-devel has, so that they join Debian's
# platform-neutral assemblies of that version; another version (or another patch) builds them anew.
mono_prefix="$cache/mono"
framework="$cache/framework"
mono_patch="$here/scripts/patches/mono-windows-classes.patch"
if [ -n "${KIV_MONO_DSC:-}" ]; then
    mono_version="$(sed -n 's/^Version: //p' "$KIV_MONO_DSC" | head -1)"
else
    mono_version="$(dpkg-query -W -f='${source:Version}' mono-devel)"
fi
framework_key="$mono_version $(sha256sum <"$mono_patch" | cut -d' ' -f1)"
stamp_is() { [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]; }

# Unpacks the source of $mono_version with the patch applied into $cache/src/mono, once.
mono_source() {
    local src="$cache/src/mono" download="$cache/src/mono-download"
    stamp_is "$src/.unpacked" "$framework_key" && return 0
    rm -rf "$src"
    local dsc="${KIV_MONO_DSC:-$download/mono_$mono_version.dsc}"
    if [ ! -f "$dsc" ]; then
        rm -rf "$download" && mkdir -p "$download"
        fetch_source mono "$download" "$mono_version"
        dsc="$(ls "$download"/*.dsc | head -1)"
    fi
    dpkg-source -x "$dsc" "$src" >/dev/null 2>&1
    patch -p1 --quiet -d "$src" <"$mono_patch"
    echo "$framework_key" >"$src/.unpacked"
}

if [ "${KIV_SKIP_MONO:-0}" != 1 ] && ! stamp_is "$mono_prefix/.done" "$mono_version"; then
    log "mono $mono_version: the runtime (cross-built)"
    mono_source
    rm -rf "$mono_prefix"
    (cd "$cache/src/mono" && ./configure --host=$host --prefix="$mono_prefix" \
        CC=$host-gcc-posix CXX=$host-g++-posix \
        --disable-mcs-build --disable-nls --disable-boehm --disable-btls \
        --without-ikvm-native --disable-system-aot --with-mcs-docs=no \
        --enable-static=no --with-crash-privacy=yes) >"$cache/work/mono-configure.log" 2>&1
    # Only the runtime and its data (the pkg-config files the build reads); the class libraries
    # are built below.
    (cd "$cache/src/mono" && make -j"$jobs" -C mono && make -C mono install &&
        make -C data install) >"$cache/work/mono-build.log" 2>&1
    echo "$mono_version" >"$mono_prefix/.done"
fi

# The Windows flavour of every class library that has one (its win32_net_4_x_*.sources: corefx's
# Windows sources, the registry, Win32 time zones), built by mono's own class library makefiles
# with Debian's mcs into mcs/class/lib/net_4_x-win32/. That folder first gets Debian's other
# assemblies, which the built ones reference (Mono.Security, System.Xml, System.Configuration...).
windows_libraries=(corlib System System.Core System.Security System.Drawing System.IO.Compression
    System.Net.Http System.Data)
is_windows_library() { [ "$1" = mscorlib ] || [[ " ${windows_libraries[*]} " == *" $1 "* ]]; }
build_windows_classes() {
    local mcs="$cache/src/mono/mcs"
    local out="$mcs/class/lib/net_4_x-win32" tools="$mcs/class/lib/build"
    local configure="$cache/src/mono/configure.ac" version
    version="$(sed -n 's/^AC_INIT(mono, \[\([^]]*\)\].*/\1/p' "$configure")"
    # What mono's configure writes for a class library build on this machine (the compiler is
    # Debian's mcs, run by Debian's mono).
    {
        echo "RUNTIME = mono"
        echo "VERSION = $version"
        echo "MONO_VERSION = $version"
        echo "MONO_CORLIB_VERSION = $(sed -n 's/^MONO_CORLIB_VERSION=//p' "$configure")"
        echo "BUILD_PLATFORM = linux"
        echo "HOST_PLATFORM ?= win32"
        echo "DEFAULT_PROFILE = net_4_x"
        echo "DISABLE_MCS_DOCS = yes"
        echo "MCS_MODE = 1"
        echo "MONO_NATIVE_SUPPORTED = false"
    } >"$mcs/build/config.make"
    # The build tools: Debian's where it has them, the others compiled from mcs/tools.
    rm -rf "$mcs/class/lib" && mkdir -p "$tools" "$out"
    cp /usr/lib/mono/4.5/{mcs,sn,ilasm,resgen}.exe "$tools/"
    local cecil
    cecil="$(ls /usr/lib/mono/gac/Mono.Cecil/0.11.*/Mono.Cecil.dll | head -1)"
    (cd "$mcs/tools/gensources" && mcs -nologo -out:"$tools/gensources.exe" -r:System \
        -r:System.Core gensources.cs ../../build/common/MonoTODOAttribute.cs)
    (cd "$mcs/tools/resx2sr" && mcs -nologo -unsafe -out:"$tools/resx2sr.exe" -r:System \
        -r:System.Drawing -r:System.Xml $(cat resx2sr.exe.sources))
    (cd "$mcs/tools/cil-stringreplacer" && mcs -nologo -out:"$tools/cil-stringreplacer.exe" \
        -r:System -r:"$cecil" $(cat cil-stringreplacer.exe.sources))
    local f
    for f in /usr/lib/mono/4.5/*.dll; do
        is_windows_library "$(basename "$f" .dll)" || cp -L "$f" "$out/"
    done
    make -C "$mcs/build" PROFILE=net_4_x
    local library
    for library in "${windows_libraries[@]}"; do
        make -C "$mcs/class/$library" PROFILE=net_4_x HOST_PLATFORM=win32 NO_TEST=1
    done
}

# The assemblies that this machine's packages of Debian's mono source put in the framework's 4.5
# folder (other packages put theirs there too), a path a line.
debian_framework_assemblies() {
    local packages
    packages="$(dpkg-query -W -f='${binary:Package} ${source:Package} ${db:Status-Status}\n' |
        awk '$2 == "mono" && $3 == "installed" { print $1 }')"
    # shellcheck disable=SC2086  # one word a package
    dpkg -L $packages | grep -E '^/usr/lib/mono/4\.5/[^/]+\.dll$' | sort -u
}

# The framework folder, laid out as the Windows runtime looks for it beside its bin/ folder:
# bin/libmonosgen-2.0.dll; lib/mono/4.5 with mscorlib.dll and the facades; every other assembly in
# the GAC, lib/mono/gac/<name>/<version>__<key token>/ (where the runtime binds strong names; on
# Debian the 4.5 folder only links there): the Windows-built ones and Debian's platform-neutral
# ones; etc/mono with the runtime's configuration and machine.config.
built="$cache/src/mono/mcs/class/lib/net_4_x-win32"
layout_key="$framework_key $(sha256sum <"$0" | cut -d' ' -f1)"
if [ "${KIV_SKIP_MONO:-0}" != 1 ] && ! stamp_is "$framework/.done" "$layout_key"; then
    if ! stamp_is "$built/.done" "$framework_key"; then
        log "mono $mono_version: the class libraries for Windows"
        mono_source
        build_windows_classes >"$cache/work/mono-classes.log" 2>&1
        echo "$framework_key" >"$built/.done"
    fi
    log "mono $mono_version: the framework folder"
    rm -rf "$framework"
    mkdir -p "$framework/bin" "$framework/lib/mono/4.5/Facades" "$framework/etc/mono"
    cp "$built/mscorlib.dll" "$framework/lib/mono/4.5/"
    cp -L /usr/lib/mono/4.5/Facades/*.dll "$framework/lib/mono/4.5/Facades/"
    for assembly in $(debian_framework_assemblies); do
        [ "$(basename "$assembly")" != mscorlib.dll ] || continue
        in_gac="$(realpath --relative-to=/usr/lib/mono "$assembly")"
        case "$in_gac" in gac/*) ;; *)
            echo "setup-windows: $assembly is not in the GAC" >&2
            exit 1
            ;;
        esac
        mkdir -p "$framework/lib/mono/$(dirname "$in_gac")"
        if is_windows_library "$(basename "$in_gac" .dll)"; then
            cp "$built/$(basename "$in_gac")" "$framework/lib/mono/$in_gac"
        else
            cp "/usr/lib/mono/$in_gac" "$framework/lib/mono/$in_gac"
        fi
    done
    cp -rL /etc/mono/4.5 "$framework/etc/mono/"
    # Library maps of the Linux configuration name .so files; the Windows runtime needs none.
    printf '<configuration>\n</configuration>\n' >"$framework/etc/mono/config"
    $host-strip -o "$framework/bin/libmonosgen-2.0.dll" "$mono_prefix/bin/libmonosgen-2.0.dll"
    echo "$layout_key" >"$framework/.done"
fi
log "done: $cache"
