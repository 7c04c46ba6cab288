# A cross build for s390x Linux with Debian's cross compiler
# (g++-s390x-linux-gnu); the tests run under qemu-user (package qemu-user).
#   cmake -S . -B build-s390x --toolchain cmake/s390x-linux-gnu.cmake -DBREVIMAR_TESTS=ON
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(brevimar_triplet s390x-linux-gnu)
set(brevimar_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
