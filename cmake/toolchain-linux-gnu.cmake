# SPDX-License-Identifier: MIT
# Cross toolchain for Debian's <triplet>-g++ compilers, e.g.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux-gnu.cmake -DVY_TARGET_TRIPLET=aarch64-linux-gnu
set(VY_TARGET_TRIPLET "aarch64-linux-gnu" CACHE STRING "GNU target triplet of the cross compilers")
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${VY_TARGET_TRIPLET}")
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${VY_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VY_TARGET_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${VY_TARGET_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Extra root holding the target's unpacked packages and GoogleTest (scripts/cross-test).
set(VY_SYSROOT "" CACHE PATH "Additional target root searched for packages and libraries")
if(VY_SYSROOT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${VY_SYSROOT})
  # Libraries needed by those found there (a consumer of ours needs json-c) are found there too.
  set(VY_SYSROOT_LINK "-Wl,-rpath-link,${VY_SYSROOT}/usr/lib/${VY_TARGET_TRIPLET}")
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " ${VY_SYSROOT_LINK}")
  string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " ${VY_SYSROOT_LINK}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VY_TARGET_TRIPLET VY_SYSROOT)
