# Cross build for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686).
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
#
# The posix thread model, because GoogleTest wants std::mutex, which this compiler's win32 model
# lacks. libgcc, libstdc++ and libwinpthread are all linked in statically (-static; the system
# DLLs stay DLLs, their import libraries being all there is): the plug-in DLL imports from
# KERNEL32 and the C run-time (msvcrt) only, so a host needs nothing installed beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(TEMPVMGI_MINGW_PREFIX i686-w64-mingw32)

# Named with the suffix: the unsuffixed names follow update-alternatives (win32 by default).
foreach(lang C CXX)
    if(lang STREQUAL "C")
        set(tool gcc)
    else()
        set(tool g++)
    endif()
    find_program(TEMPVMGI_MINGW_${lang} NAMES ${TEMPVMGI_MINGW_PREFIX}-${tool}-posix)
    if(NOT TEMPVMGI_MINGW_${lang})
        message(FATAL_ERROR "${TEMPVMGI_MINGW_PREFIX}-${tool} -posix not found: install g++-mingw-w64-i686")
    endif()
    set(CMAKE_${lang}_COMPILER ${TEMPVMGI_MINGW_${lang}})
endforeach()
set(CMAKE_RC_COMPILER ${TEMPVMGI_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TEMPVMGI_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
