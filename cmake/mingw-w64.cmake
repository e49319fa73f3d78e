# Cross build for 64-bit Windows with MinGW-w64 (Debian: mingw-w64), tests run
# under Wine (Debian: wine, wine64):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LUMPEX_MINGW_TRIPLET x86_64-w64-mingw32)
# The -posix variants carry the winpthreads threading model; the -win32 ones
# lack std::mutex and std::thread, which GoogleTest needs.
set(CMAKE_C_COMPILER ${LUMPEX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LUMPEX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${LUMPEX_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LUMPEX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every .exe stands alone: no libstdc++, libgcc or winpthread DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest, and test discovery at test time, start each program through Wine.
find_program(LUMPEX_WINE NAMES wine wine64 PATHS /usr/lib/wine)
if(LUMPEX_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${LUMPEX_WINE})
endif()

# zlib (for the PNG code) from Debian's libz-mingw-w64-dev, the static
# archive rather than the import library of zlib1.dll, so that the programs
# still stand alone.
set(ZLIB_INCLUDE_DIR ${CMAKE_FIND_ROOT_PATH}/include CACHE PATH "MinGW-w64 zlib headers")
set(ZLIB_LIBRARY ${CMAKE_FIND_ROOT_PATH}/lib/libz.a CACHE FILEPATH "MinGW-w64 static zlib")
