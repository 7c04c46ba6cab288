# What every cross build with one of Debian's cross compilers shares: the
# toolchain file of a target sets CMAKE_SYSTEM_PROCESSOR, brevimar_triplet
# (the compilers' prefix and the folder of the target's libraries, as in
# /usr/aarch64-linux-gnu) and brevimar_qemu (the qemu-user program that runs
# the tests, or nothing where the host runs the target's programs itself), and
# includes this file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${brevimar_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${brevimar_triplet}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${brevimar_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(brevimar_qemu)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${brevimar_qemu} -L /usr/${brevimar_triplet})
endif()
