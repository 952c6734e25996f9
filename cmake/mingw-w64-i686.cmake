# Toolchain of the win32 tree: MORVALIX.EXE for Windows 95/98 on Pentium and
# Pentium MMX class PCs. Every object, zlib included, is compiled for the i586
# instruction set (no CMOV, no SSE); tools/win32_gates.sh checks the result.
# The client starts no C++ library threads, so the win32 thread model (no
# winpthreads) is enough.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(MV_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${MV_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${MV_MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${MV_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -march=i586: a Pentium has no CMOV, FCOMI or SSE.
# __USE_MINGW_ANSI_STDIO=0: printf and friends come from msvcrt.dll instead of
# mingw's own C99 versions, which are built for newer processors.
# Function and data sections let the linker drop unused code of zlib and the
# runtime libraries (see --gc-sections in client/CMakeLists.txt).
set(MV_I586_FLAGS "-march=i586 -mtune=pentium -D__USE_MINGW_ANSI_STDIO=0 -ffunction-sections -fdata-sections")
set(CMAKE_C_FLAGS_INIT "${MV_I586_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${MV_I586_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc")

# The Windows tests of this tree run under Debian's 32-bit Wine; the wrapper
# needs the tree to find its 32-bit Wine prefix and display.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh --tree ${CMAKE_BINARY_DIR})
