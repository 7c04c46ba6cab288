# A cross build for little-endian 64-bit POWER Linux (ppc64el) with Debian's
# cross compiler (g++-powerpc64le-linux-gnu); the tests run under qemu-user
# (package qemu-user).
#   cmake -S . -B build-ppc64el --toolchain cmake/powerpc64le-linux-gnu.cmake -DBREVIMAR_TESTS=ON
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(brevimar_triplet powerpc64le-linux-gnu)
set(brevimar_qemu qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
