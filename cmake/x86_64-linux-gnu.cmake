# A cross build for x86_64 Linux with Debian's cross compiler
# (g++-x86-64-linux-gnu); the tests run under qemu-user (package qemu-user).
#   cmake -S . -B build-x86_64 --toolchain cmake/x86_64-linux-gnu.cmake -DBREVIMAR_TESTS=ON
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(brevimar_triplet x86_64-linux-gnu)
set(brevimar_qemu qemu-x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
