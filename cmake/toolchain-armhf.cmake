# 32-bit Arm, hard float (Debian armhf): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
set(STATGRAPH_DEB_ARCH armhf)
set(STATGRAPH_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(STATGRAPH_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-debian.cmake)
# gcc notes at every std::vector iterator passed by value that its passing
# changed in gcc 7.1 (-Wpsabi): nothing here links code of a gcc that old.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
