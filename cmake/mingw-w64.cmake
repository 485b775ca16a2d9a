# Cross-builds for 64-bit Windows with Debian's mingw-w64, POSIX-thread flavour (std::thread and
# std::filesystem work); the compiler's own libraries are linked statically, so the programs need
# no DLL beside them. Tests run under Wine in a prefix of the build tree's own, never ~/.wine.
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# KIV_WINDOWS_CACHE (environment or cache variable) names the folder that
# scripts/setup-windows.sh fills with the cross-built dependencies.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KIV_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${KIV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KIV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KIV_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${KIV_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${KIV_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT KIV_WINDOWS_CACHE)
    if(DEFINED ENV{KIV_WINDOWS_CACHE})
        set(KIV_WINDOWS_CACHE "$ENV{KIV_WINDOWS_CACHE}")
    else()
        set(KIV_WINDOWS_CACHE /var/cache/kiv-windows)
    endif()
endif()
set(KIV_WINDOWS_CACHE "${KIV_WINDOWS_CACHE}" CACHE PATH "Cross-built Windows dependencies")
# try_compile projects see the same value.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KIV_WINDOWS_CACHE)

set(CMAKE_FIND_ROOT_PATH /usr/${KIV_MINGW_TRIPLE} ${KIV_WINDOWS_CACHE}/${KIV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config looks only at the cross-built .pc files.
set(ENV{PKG_CONFIG_LIBDIR}
    "${KIV_WINDOWS_CACHE}/${KIV_MINGW_TRIPLE}/lib/pkgconfig:${KIV_WINDOWS_CACHE}/mono/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# libgcc, libstdc++ and winpthread linked into every program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Wine runs what was built: for ctest and for GoogleTest's test discovery.
set(KIV_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix the tests run in")
# The cross-built runtime's folder is on the programs' PATH, as it would be beside an installed
# loader, so the tests that bind the real runtime find libmonosgen-2.0.dll.
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env WINEPREFIX=${KIV_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
    WINEPATH=Z:${KIV_WINDOWS_CACHE}/framework/bin wine)
# Tests are listed when ctest runs, not at build time (each listing starts Wine).
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
