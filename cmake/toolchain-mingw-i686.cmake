# 32-bit Windows cross build with Debian's mingw-w64 (posix thread model).
# The runtime (libgcc, libstdc++, winpthread) is linked statically, so a DLL or program built here
# imports only Windows system DLLs. Programs run under Wine through cmake/wine-run.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(BLOCKPAGE_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${BLOCKPAGE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BLOCKPAGE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BLOCKPAGE_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BLOCKPAGE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(BLOCKPAGE_MINGW_STATIC_RUNTIME "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${BLOCKPAGE_MINGW_STATIC_RUNTIME}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${BLOCKPAGE_MINGW_STATIC_RUNTIME}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${BLOCKPAGE_MINGW_STATIC_RUNTIME}")
# The libraries the compiler driver adds after everything else (libstdc++, libgcc, winpthread) are taken
# static even when a target's own options switched the linker back to -Bdynamic before them.
foreach(lang C CXX)
  set(CMAKE_${lang}_STANDARD_LIBRARIES
    "-Wl,-Bstatic -lkernel32 -luser32 -lgdi32 -lwinspool -lshell32 -lole32 -loleaut32 -luuid -lcomdlg32 -ladvapi32"
    CACHE STRING "Libraries linked into every ${lang} program and DLL")
endforeach()

# Tests and try_run go through Wine, with a prefix private to this build folder.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR "/bin/bash;${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${CMAKE_BINARY_DIR}/wineprefix")
endif()
