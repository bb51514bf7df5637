# Cross build for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu); the tests' libraries (GoogleTest, zlib) come from
# Debian's arm64 packages beside the build machine's (multiarch), and the
# tests run under qemu-aarch64. tools/build.sh arm64 uses this file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Programs (python3, gzip, bash) are the build machine's; libraries,
# headers and CMake packages only the target's, found in the multiarch
# directories /usr/lib/aarch64-linux-gnu and /usr/include/aarch64-linux-gnu.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The user-mode emulator runs the built programs: gtest's test discovery
# and ctest through CROSSCOMPILING_EMULATOR, the command tests by prefixing
# it to the tool. The dynamically linked tests load the C and C++ libraries
# of Debian's arm64 packages (/lib/ld-linux-aarch64.so.1 and the multiarch
# directory), not the cross compiler's copies in /usr/aarch64-linux-gnu
# (qemu's -L): those are of another build than libc6:arm64, and a program
# that mixes the two hangs in fork().
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
