# The third-party pieces of the Windows build, compiled with the same MinGW
# toolchain as the rest (the machine's native libraries cannot be linked):
#  - LZO from the source tree scripts/setup-win32 unpacks (VELMARIX_LZO_SOURCE_DIR);
#  - GoogleTest and GoogleMock from the distribution's sources;
#  - CLI11, header-only, from the distribution's headers, seen through a
#    folder of its own so no other native header reaches the cross compiler.

set(VELMARIX_LZO_SOURCE_DIR "${PROJECT_SOURCE_DIR}/build-win32-deps/lzo2" CACHE PATH
  "Unpacked lzo2 source tree for the Windows build (scripts/setup-win32 fetches it)")
if(NOT EXISTS "${VELMARIX_LZO_SOURCE_DIR}/include/lzo/lzo1x.h")
  message(FATAL_ERROR "No lzo2 source in ${VELMARIX_LZO_SOURCE_DIR}: run scripts/setup-win32 first")
endif()
file(GLOB velmarix_lzo_sources "${VELMARIX_LZO_SOURCE_DIR}/src/*.c")
add_library(velmarix_lzo2 STATIC ${velmarix_lzo_sources})
target_include_directories(velmarix_lzo2 SYSTEM PUBLIC "${VELMARIX_LZO_SOURCE_DIR}/include")
target_compile_options(velmarix_lzo2 PRIVATE -w)
# The attachment library looks for LZO by these two names when the
# distribution's pkg-config file is not used.
set(LZO_INCLUDE_DIR "${VELMARIX_LZO_SOURCE_DIR}/include" CACHE PATH "" FORCE)
set(LZO_LIBRARY velmarix_lzo2 CACHE STRING "" FORCE)

if(VELMARIX_BUILD_TESTS)
  set(VELMARIX_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  if(CMAKE_VERSION VERSION_LESS 3.25)
    add_subdirectory(${VELMARIX_GOOGLETEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  else()
    # Its headers as system headers, as the distribution's installed ones are.
    add_subdirectory(${VELMARIX_GOOGLETEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  endif()
  foreach(t gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${t})
      add_library(GTest::${t} ALIAS ${t})
    endif()
  endforeach()
endif()

find_path(VELMARIX_CLI11_HEADERS CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(VELMARIX_CLI11_HEADERS)
  set(cli11_view ${PROJECT_BINARY_DIR}/cli11-include)
  file(MAKE_DIRECTORY ${cli11_view})
  file(CREATE_LINK ${VELMARIX_CLI11_HEADERS}/CLI ${cli11_view}/CLI SYMBOLIC)
  add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${cli11_view})
endif()
