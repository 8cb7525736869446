# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (POSIX threads: std::thread and std::mutex need them)
# against the Qt and libraries that scripts/windows builds into its cache folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VANTREL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VANTREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VANTREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VANTREL_MINGW_TRIPLE}-windres)

# The cache folder survives between runs; CI and developers may keep it elsewhere. The first configure keeps
# the folder it was given, so a later reconfigure without the variable still finds the same prefix.
if(NOT VANTREL_WINDOWS_DEPS)
    if(DEFINED ENV{VANTREL_WINDOWS_DEPS} AND NOT "$ENV{VANTREL_WINDOWS_DEPS}" STREQUAL "")
        set(VANTREL_WINDOWS_DEPS "$ENV{VANTREL_WINDOWS_DEPS}")
    else()
        get_filename_component(VANTREL_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../../build/windows-deps" ABSOLUTE)
    endif()
endif()
set(VANTREL_WINDOWS_DEPS "${VANTREL_WINDOWS_DEPS}" CACHE PATH "The Windows toolchain's cache folder")
set(VANTREL_WINDOWS_PREFIX "${VANTREL_WINDOWS_DEPS}/prefix")
# Try-compile projects have no cache of their own: hand them the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTREL_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH "${VANTREL_WINDOWS_PREFIX}" /usr/${VANTREL_MINGW_TRIPLE})
set(CMAKE_PREFIX_PATH "${VANTREL_WINDOWS_PREFIX}")
# Libraries and headers only from the Windows side; build tools (moc, rcc) from the Linux side.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's own Qt of the same version supplies the host tools.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

# Tests and generators run under Wine through a wrapper that keeps one Wine server alive outside ctest.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run;--deps;${VANTREL_WINDOWS_DEPS}")

# pkg-config reads only the Windows prefix's .pc files, never the Linux ones.
set(ENV{PKG_CONFIG_LIBDIR} "${VANTREL_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
