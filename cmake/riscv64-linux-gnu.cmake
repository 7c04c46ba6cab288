# A cross build for 64-bit RISC-V Linux with Debian's cross compiler
# (g++-riscv64-linux-gnu); the tests run under qemu-user (package qemu-user).
#   cmake -S . -B build-riscv64 --toolchain cmake/riscv64-linux-gnu.cmake -DBREVIMAR_TESTS=ON
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(brevimar_triplet riscv64-linux-gnu)
set(brevimar_qemu qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
