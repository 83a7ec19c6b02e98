# Hardening of everything this tree compiles and links, in both the native
# and the Windows build:
#  - stack canaries in every function with an array or an address taken
#    (-fstack-protector-strong);
#  - the C library's checked forms of memcpy, snprintf and the like where
#    the compiler knows the size of the destination (-D_FORTIFY_SOURCE=2).
#    The checks are made by the optimizer, so a configuration without an -O
#    level (Debug) gets -Og. The sanitizer and fuzzing builds leave it out:
#    the checked forms hide the calls from AddressSanitizer's interceptors;
#  - on ELF, the relocations made read-only after loading and every symbol
#    bound at start-up (-z relro -z now), so the tables the loader fills in
#    cannot be overwritten later.
# On Windows the canary and checked functions come from libssp, which the
# toolchain's -static links into the DLL and the programs, so they still
# import only DLLs that Windows ships. -frecord-gcc-switches keeps the
# compiler's options in each ELF binary, where tests/release/check-hardening
# reads them back (the PE linker drops them).
option(VELMARIX_HARDEN "Compile with stack canaries and checked C library calls, link with -z relro -z now" ON)

if(VELMARIX_HARDEN)
  add_compile_options(-fstack-protector-strong)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT WIN32)
    add_compile_options(-frecord-gcc-switches)
  endif()
  if(NOT (VELMARIX_SANITIZE OR VELMARIX_FUZZ))
    # -U first: some compilers define a level of their own.
    add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 $<$<CONFIG:Debug>:-Og>)
  endif()
  if(WIN32)
    # The driver links libssp only when it sees the option at link time.
    add_link_options(-fstack-protector-strong)
  else()
    add_link_options(LINKER:-z,relro LINKER:-z,now)
  endif()
endif()
