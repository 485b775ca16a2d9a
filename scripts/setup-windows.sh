#!/usr/bin/env bash
# Installs the cross tools and builds the Windows (x86_64, mingw-w64) dependencies from Debian's
# sources into a cache folder outside the clone; a part already in the cache is reused.
# Run as root on Debian 12 (bookworm).
#
#   KIV_WINDOWS_CACHE   the cache folder (default /var/cache/kiv-windows)
#   KIV_MONO_DSC        a Debian source package of mono already downloaded (its .dsc); without it
#                       the source comes from apt-get source
#   KIV_SKIP_MONO=1     leaves the runtime out (the unit tests do not need it)
#
# What the cache holds afterwards:
#   x86_64-w64-mingw32/   pugixml, minizip and GoogleTest: headers, static libraries, CMake and
#                         pkg-config files (zlib comes from Debian's libz-mingw-w64-dev)
#   mono/                 the Mono runtime for Windows: bin/libmonosgen-2.0.dll, include/mono-2.0,
#                         lib/mono/4.5 and the GAC (the framework assemblies of Debian's mono),
#                         etc/mono
#   src/, work/           the unpacked sources and build folders (may be deleted)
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
    wine wine64 xvfb xauth xdotool
    cmake make autoconf automake libtool gettext pkg-config dpkg-dev python3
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
log() { printf '[setup-windows] %s\n' "$*"; }

# Downloads Debian's source package $1 into $2: the newest version whose files the archive has
# (a mirror may list a security update whose files it lacks), refreshing the lists once.
fetch_source() {
    local v
    for attempt in 1 2; do
        for v in $(apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -urV); do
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
# The runtime (libmonosgen-2.0.dll) is cross-built from Debian's mono source; the framework
# assemblies are the ones Debian's mono-devel installs (IL, the same on every system), so the
# class libraries need no second, much longer build.
mono_prefix="$cache/mono"
if [ "${KIV_SKIP_MONO:-0}" != 1 ] && [ ! -f "$mono_prefix/.done" ]; then
    log "mono (runtime cross-build; about half an hour on two cores)"
    src="$cache/src/mono"
    if [ ! -f "$src/.unpacked" ]; then
        rm -rf "$src"
        dsc="${KIV_MONO_DSC:-}"
        if [ -z "$dsc" ]; then
            mkdir -p "$cache/src/mono-download"
            fetch_source mono "$cache/src/mono-download"
            dsc="$(ls "$cache/src/mono-download"/*.dsc | head -1)"
        fi
        dpkg-source -x "$dsc" "$src" >/dev/null 2>&1
        touch "$src/.unpacked"
    fi
    if [ ! -f "$src/.configured" ]; then
        (cd "$src" && ./configure --host=$host --prefix="$mono_prefix" \
            CC=$host-gcc-posix CXX=$host-g++-posix \
            --disable-mcs-build --disable-nls --disable-boehm --disable-btls \
            --without-ikvm-native --disable-system-aot --with-mcs-docs=no \
            --enable-static=no --with-crash-privacy=yes) > "$cache/work/mono-configure.log" 2>&1
        touch "$src/.configured"
    fi
    # Only the runtime: the class libraries, tools and support libraries are not needed.
    (cd "$src" && make -j"$jobs" -C mono && make -C mono install) \
        > "$cache/work/mono-build.log" 2>&1
    (cd "$src" && make -C data install) >> "$cache/work/mono-build.log" 2>&1 || true
    # Framework assemblies and configuration from the system's mono (IL and XML).
    mkdir -p "$mono_prefix/lib/mono" "$mono_prefix/etc/mono"
    cp -a /usr/lib/mono/4.5 /usr/lib/mono/gac "$mono_prefix/lib/mono/"
    cp -a /etc/mono/config /etc/mono/4.5 "$mono_prefix/etc/mono/"
    # Library maps of the Linux configuration name .so files; the Windows runtime uses its own.
    printf '<configuration>\n</configuration>\n' > "$mono_prefix/etc/mono/config"
    touch "$mono_prefix/.done"
fi
log "done: $cache"
