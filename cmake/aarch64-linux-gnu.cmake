# A cross build for aarch64 Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu); the tests run under qemu-user (package qemu-user).
#   cmake -S . -B build-aarch64 --toolchain cmake/aarch64-linux-gnu.cmake -DBREVIMAR_TESTS=ON
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(brevimar_triplet aarch64-linux-gnu)
set(brevimar_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
