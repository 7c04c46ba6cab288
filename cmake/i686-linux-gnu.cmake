# A cross build for 32-bit x86 (i386) Linux with Debian's cross compiler
# (g++-i686-linux-gnu).
#   cmake -S . -B build-i686 --toolchain cmake/i686-linux-gnu.cmake -DBREVIMAR_TESTS=ON
# On an x86-64 host the kernel runs the programs itself, with the 32-bit
# libraries of Debian's libc6-i386, lib32stdc++6 and lib32gcc-s1, so the tests
# run natively, the limit tests too. Elsewhere they run under qemu-user, whose
# qemu-i386 7.2 (Debian 12) hangs in pthread_create once threads have come
# and gone.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(NOT CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386 -L /usr/i686-linux-gnu)
endif()
