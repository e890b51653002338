# 32-bit Arm, hard float (Debian armhf): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
set(STATGRAPH_DEB_ARCH armhf)
set(STATGRAPH_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(STATGRAPH_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-debian.cmake)
# Not buildable yet: the code's 128-bit arithmetic (unsigned __int128 in
# graphs/curves.cpp, graphs/value_axis.cpp, statd/history.cpp,
# statd/collectors.cpp, statd/usage.cpp and prom/prom_service.cpp) has no
# 32-bit form, and gcc has no such type for 32-bit targets. Everything
# else compiles; the install, this file and the libgd build work.
