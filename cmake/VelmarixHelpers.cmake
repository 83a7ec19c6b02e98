# Small helpers shared by every folder's CMakeLists.

include(GoogleTest)

# velmarix_add_test(NAME SOURCES a.cc b.cc LIBS lib... LABELS unit|host|...)
# One GoogleTest executable, its cases registered with CTest.
function(velmarix_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT VELMARIX_BUILD_TESTS)
    return()
  endif()
  if(WIN32 AND CMAKE_CROSSCOMPILING AND "cli" IN_LIST T_LABELS)
    # The tool's tests start it as a separate process with POSIX calls;
    # they run in the native suites only. The name stays a target, so the
    # folders' dependency lines hold.
    add_custom_target(${name})
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    # Paths as a Windows program sees them under Wine (drive Z: is the
    # root of the machine's file system), with "\" separators.
    velmarix_wine_path(plugin_path ${PROJECT_BINARY_DIR}/velmarixRB.dll)
    velmarix_wine_path(source_dir ${PROJECT_SOURCE_DIR})
    velmarix_wine_path(binary_dir ${PROJECT_BINARY_DIR})
    target_compile_definitions(${name} PRIVATE
      VELMARIX_TEST_PLUGIN_PATH="${plugin_path}"
      VELMARIX_SOURCE_DIR="${source_dir}"
      VELMARIX_BINARY_DIR="${binary_dir}")
  else()
    target_compile_definitions(${name} PRIVATE
      VELMARIX_TEST_PLUGIN_PATH="$<TARGET_FILE:velmarixRB>"
      VELMARIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      VELMARIX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  endif()
  if(TARGET velmarixRB)
    add_dependencies(${name} velmarixRB)
  endif()
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    # One CTest test per executable: each start of a program under Wine
    # costs far more than its cases, and listing the cases at build time
    # would start every program once more.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS};windows")
  else()
    gtest_discover_tests(${name} PROPERTIES LABELS "${T_LABELS}" DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# velmarix_wine_path(OUT path): the Windows form of a path of this machine
# under Wine, a C string literal's contents ("Z:\\work\\x" for /work/x).
function(velmarix_wine_path out path)
  string(REPLACE "/" "\\\\" windows "${path}")
  set(${out} "Z:${windows}" PARENT_SCOPE)
endfunction()

# velmarix_add_fuzzer(NAME SOURCE file_fuzzer.cc LIBS lib...)
# With VELMARIX_FUZZ (clang): a libFuzzer executable NAME.
# Always (when tests are built): NAME_replay, which runs every file of
# fuzz/corpus/NAME through the same entry, as a CTest test labelled
# fuzz-replay.
function(velmarix_add_fuzzer name)
  cmake_parse_arguments(F "" "SOURCE" "LIBS" ${ARGN})
  set(corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  if(VELMARIX_FUZZ)
    add_executable(${name} ${F_SOURCE})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY VELMARIX_FUZZERS ${name})
  endif()
  if(VELMARIX_BUILD_TESTS)
    add_executable(${name}_replay ${F_SOURCE} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cc)
    target_link_libraries(${name}_replay PRIVATE ${F_LIBS})
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${corpus})
    set_tests_properties(${name}_replay PROPERTIES LABELS fuzz-replay)
  endif()
endfunction()

# velmarix_static_runtime(TARGET): links the C++ runtime into the target
# (GCC native builds without sanitizers; the Windows toolchain always does).
# The tool and the plug-in then start without resolving the C++ runtime's
# symbols, which was about half of the tool's start-up time.
function(velmarix_static_runtime name)
  if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT VELMARIX_SANITIZE AND NOT VELMARIX_FUZZ)
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
