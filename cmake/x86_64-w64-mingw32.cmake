# A build for 64-bit Windows (brevimar.exe) with Debian's cross compiler
# (g++-mingw-w64-x86-64-posix); the tests run under wine (package wine64).
#   cmake -S . -B build-windows --toolchain cmake/x86_64-w64-mingw32.cmake -DBREVIMAR_TESTS=ON
#
# Windows on x86-64, with Debian's mingw-w64 cross compiler in its POSIX
# threads variant (which the C++ library's threads need), linked statically so
# that the program and its tests need no DLL beyond the system's. The tests
# run under wine through run-under-wine.sh, which keeps wine quiet, starts
# again a test that wine could not start, and keeps the wine server from
# holding ctest's pipes.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_CROSSCOMPILING_EMULATOR sh ${CMAKE_CURRENT_LIST_DIR}/run-under-wine.sh)
