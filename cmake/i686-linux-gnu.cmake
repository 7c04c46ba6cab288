# A cross build for 32-bit x86 (i386) Linux with Debian's cross compiler
# (g++-i686-linux-gnu).
#   cmake -S . -B build-i686 --toolchain cmake/i686-linux-gnu.cmake -DBREVIMAR_TESTS=ON
# On an x86-64 host the kernel runs the programs itself, with the 32-bit
# libraries of Debian's libc6-i386, lib32stdc++6 and lib32gcc-s1, so the tests
# run natively, the limit tests too. Elsewhere they run under qemu-user, whose
# qemu-i386 7.2 (Debian 12) hangs in pthread_create once threads have come
# and gone.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(brevimar_triplet i686-linux-gnu)
if(NOT CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(brevimar_qemu qemu-i386)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
