# A cross build for 32-bit ARM Linux with hardware floating point (armhf)
# with Debian's cross compiler (g++-arm-linux-gnueabihf); the tests run under
# qemu-user (package qemu-user).
#   cmake -S . -B build-armhf --toolchain cmake/arm-linux-gnueabihf.cmake -DBREVIMAR_TESTS=ON
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(brevimar_triplet arm-linux-gnueabihf)
set(brevimar_qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
