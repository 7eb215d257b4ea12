# The Windows build: a console program for Windows XP and later, statically
# linked so that it needs only the DLLs every Windows has.
enable_language(RC)

# 64-bit executables carry a suffix, so both can ship side by side.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(GRANTRIGHT_EXE_SUFFIX 64)
  set(GRANTRIGHT_WINDOWS_VERSION 5,2)  # the first 64-bit Windows
else()
  set(GRANTRIGHT_EXE_SUFFIX "")
  set(GRANTRIGHT_WINDOWS_VERSION 5,1)
endif()
string(REPLACE "," ";" _version "${GRANTRIGHT_WINDOWS_VERSION}")
list(GET _version 0 _major)
list(GET _version 1 _minor)

# __USE_MINGW_ANSI_STDIO=0: the runtime's own formatted output, not a copy linked in.
add_compile_definitions(_WIN32_WINNT=0x0501 WINVER=0x0501 __USE_MINGW_ANSI_STDIO=0)
# Small over fast: the program runs once and briefly.
if(NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
  # Nothing unwinds through the program's own functions (no exceptions), so
  # their tables are dead weight. 64-bit Windows walks its stacks by them, and keeps them.
  add_compile_options(-fno-asynchronous-unwind-tables)
endif()
set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG")
add_compile_options(-fno-exceptions -fno-rtti -ffunction-sections -fdata-sections
  "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=." "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
add_link_options(-static -static-libgcc -static-libstdc++ -s -Wl,--gc-sections
  "-Wl,--major-os-version,${_major},--minor-os-version,${_minor}"
  "-Wl,--major-subsystem-version,${_major},--minor-subsystem-version,${_minor}"
  -Wl,--tsaware -Wl,--no-insert-timestamp)

set(GRANTRIGHT_MANIFEST ${PROJECT_SOURCE_DIR}/res/grantright.manifest)

# Link-time optimization for the programs, their logic and their floor: the
# small functions each source file exports are inlined across files, and
# with them go their own unwind and function-table entries. Not for the test
# programs: gcc 12's LTO fails with an internal error on conformance.exe.
function(grantright_optimize_at_link_time target)
  target_compile_options(${target} PRIVATE -flto)
  target_link_options(${target} PRIVATE -flto)
endfunction()

add_library(grantright_logic STATIC ${GRANTRIGHT_LOGIC_SOURCES})
target_include_directories(grantright_logic PUBLIC ${PROJECT_SOURCE_DIR}/src)
grantright_optimize_at_link_time(grantright_logic)

set(GRANTRIGHT_DESCRIPTION_grantright "Grants a user right to an account in the local security policy")
set(GRANTRIGHT_DESCRIPTION_checkright "Tells whether an account holds a user right in the local security policy")
set(GRANTRIGHT_DESCRIPTION_revokeright "Takes a user right away from an account in the local security policy")
foreach(program IN LISTS GRANTRIGHT_PROGRAMS)
  set(GRANTRIGHT_EXE_NAME ${program}${GRANTRIGHT_EXE_SUFFIX})
  set(GRANTRIGHT_FILE_DESCRIPTION "${GRANTRIGHT_DESCRIPTION_${program}}")
  configure_file(res/grantright.rc.in ${PROJECT_BINARY_DIR}/${program}.rc @ONLY)
  add_executable(${program}
    src/driver/${program}_main.cpp
    src/platform/win/runtime_options.cpp
    ${PROJECT_BINARY_DIR}/${program}.rc)
  set_target_properties(${program} PROPERTIES OUTPUT_NAME ${GRANTRIGHT_EXE_NAME})
  target_link_libraries(${program} PRIVATE grantright_logic advapi32)
  grantright_optimize_at_link_time(${program})
  # The wide entry point: the runtime splits the UTF-16 command line itself.
  target_link_options(${program} PRIVATE -municode)
endforeach()

# Signed copies in signed/, with the certificate and password the caller
# names (see scripts/sign): cmake --build --preset win32 --target sign
add_custom_target(sign
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/sign ${PROJECT_BINARY_DIR}/signed
          $<TARGET_FILE:grantright> $<TARGET_FILE:checkright> $<TARGET_FILE:revokeright>
  DEPENDS ${GRANTRIGHT_PROGRAMS}
  VERBATIM)

# A program that does nothing, built the same way: the floor the benchmark
# measures the tool against.
add_executable(do_nothing bench/do_nothing.cpp)
grantright_optimize_at_link_time(do_nothing)

# Test helper: starts a program with an exact command line, as a Windows
# caller can, so the tests reach the runtime's own argument splitting.
add_executable(raw_launch tests/wine/raw_launch.cpp)

# Test helper: a logging stand-in for advapi32.dll, for runs under Wine; its
# header says how to use it. In a folder of its own, so no program built here
# loads it by accident.
add_library(advapi32_standin MODULE tests/wine/advapi32_standin/advapi32_standin.cpp
  tests/wine/advapi32_standin/advapi32_standin.def)
set_target_properties(advapi32_standin PROPERTIES PREFIX "" OUTPUT_NAME advapi32
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/advapi32_standin)
if(NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
  # The .def names the 32-bit functions without their @<bytes> suffix.
  target_link_options(advapi32_standin PRIVATE -Wl,--enable-stdcall-fixup)
endif()

# Test helper: stands in for grantright.exe in the installer recipe tests,
# ending with a status such as a loader failure's.
add_executable(exit_status_standin tests/installers/exit_status_standin.cpp)

# The conformance program (with the fakes it must catch) ships once, 32-bit:
# it checks either executable.
if(NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
  add_subdirectory(tests/conformance)
endif()
