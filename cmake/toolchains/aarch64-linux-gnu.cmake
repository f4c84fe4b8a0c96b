# Cross-building for 64-bit ARM (Debian's arm64) on an amd64 Debian 12, as the arm64
# presets do: the cross compilers of crossbuild-essential-arm64, the arm64 libraries
# installed beside the machine's own through multiarch (libcurl4-openssl-dev:arm64,
# libboost-url1.81-dev:arm64, ...), and qemu-user-static to run what is built here.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Multiarch puts the arm64 libraries and their CMake and pkg-config files under
# /usr/lib/aarch64-linux-gnu, beside the amd64 ones: the library architecture makes
# find_library and find_package look there, and only there among the architectures.
# The cross compilers' own libc lives under /usr/aarch64-linux-gnu. Programs (gzip,
# groff, dpkg-shlibdeps, python3) are the build machine's.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config (libfuse 3, for the tests' stand-in share) reads the arm64 .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")

# What runs an arm64 program on this machine: test discovery and the tests through
# CTest, and the end-to-end tests' runs of the program (see tests/support). No -L: the
# programs find their loader, /lib/ld-linux-aarch64.so.1, and their libraries where
# multiarch installed them (libc6:arm64 comes with libcurl4:arm64). The cross compilers'
# libc under /usr/aarch64-linux-gnu is for linking only; its loader, from another
# build of the C library than the libc.so.6 it would then load, hangs the first
# thread a program starts.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64-static)

# The Debian package's architecture, and the one dpkg-shlibdeps looks up the
# libraries' packages in.
set(FERNHOLLOW_DEBIAN_ARCHITECTURE arm64)
