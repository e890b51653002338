# The common part of the cross toolchain files (toolchain-ARCH.cmake): a
# Debian cross compiler (crossbuild-essential-ARCH) and the target's
# libraries and headers from Debian's multiarch packages (PACKAGE:ARCH) in
# their standard paths (/usr/lib/TRIPLET, /usr/include/TRIPLET), so there is
# no sysroot. The including file sets STATGRAPH_DEB_ARCH, STATGRAPH_TRIPLET,
# CMAKE_SYSTEM_PROCESSOR and STATGRAPH_QEMU. scripts/cross ARCH installs
# all of it, builds and runs the tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${STATGRAPH_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${STATGRAPH_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${STATGRAPH_TRIPLET})
# The Debian architecture, for the plug-in's libgd (scripts/libgd ARCH).
set(STATGRAPH_DEB_ARCH ${STATGRAPH_DEB_ARCH} CACHE STRING "Debian architecture of the build")
# pkg-config reads the target's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${STATGRAPH_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
# Test programs run under qemu-user, when ctest runs them and when
# gtest_discover_tests lists their tests at build time. No -L: the target's
# loader and libraries are in the standard paths (see scripts/cross).
set(CMAKE_CROSSCOMPILING_EMULATOR ${STATGRAPH_QEMU})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
