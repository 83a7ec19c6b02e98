# Cross-compiling for 32-bit Windows with the MinGW-w64 i686 compilers of the
# posix thread model (std::mutex and std::thread need it). libgcc and
# libstdc++ are linked statically, so the DLL and the programs need only DLLs
# that Windows ships.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VELMARIX_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${VELMARIX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMARIX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMARIX_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${VELMARIX_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${VELMARIX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static also takes the thread library (winpthread) in statically.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# pkg-config answers for the cross sysroot only, never with the machine's
# own libraries.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${VELMARIX_MINGW_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
