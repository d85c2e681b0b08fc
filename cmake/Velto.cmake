# Shared build rules: warnings, sanitizers, the app folder and the test registration.

find_package(PkgConfig REQUIRED)

set(VELTO_APP_DIR ${CMAKE_BINARY_DIR}/Velto.app/Contents)
set(VELTO_APP_MACOS ${VELTO_APP_DIR}/MacOS)
set(VELTO_APP_HELPERS ${VELTO_APP_DIR}/Helpers)
set(VELTO_APP_RESOURCES ${VELTO_APP_DIR}/Resources)
set(VELTO_APP_FRAMEWORKS ${VELTO_APP_DIR}/Frameworks)
file(MAKE_DIRECTORY ${VELTO_APP_MACOS} ${VELTO_APP_HELPERS} ${VELTO_APP_RESOURCES} ${VELTO_APP_FRAMEWORKS})

set(VELTO_WARNINGS -Wall -Wextra)

if(VELTO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # Our instrumented copies of the C++ library's inline functions would otherwise be exported and
  # take the place of the system libraries' own copies (JavaScriptCore releases its shared pointers
  # through them), so the vptr check would judge objects whose types those libraries keep hidden.
  add_compile_options(-fvisibility-inlines-hidden)
  # The tests' run-time options (stop on the first report, with a stack, and the suppressions of
  # reports raised inside the system's own libraries) are set by the asan and fuzz test presets.
endif()

if(VELTO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VELTO_FUZZ needs clang (libFuzzer); use the fuzz preset")
  endif()
  # Coverage feedback for every library the targets link; each target links libFuzzer itself.
  # Undefined behaviour aborts, so libFuzzer sees it as a crash and keeps the input.
  add_compile_options(-fsanitize=fuzzer-no-link -fno-sanitize-recover=all -gline-tables-only)
endif()

# velto_library(NAME SOURCES ... [DEPS ...]): the one static library of a folder.
function(velto_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VELTO_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# velto_tests(NAME SOURCES ... DEPS ... [LAUNCHER program]): one GoogleTest executable per library,
# listed in ctest. A launcher runs the executable, for listing and for every test (a display server).
function(velto_tests name)
  if(NOT VELTO_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LAUNCHER" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_LAUNCHER)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${ARG_LAUNCHER})
  endif()
  target_compile_options(${name} PRIVATE ${VELTO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE VELTO_BUILD_DIR="${CMAKE_BINARY_DIR}"
                                             VELTO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
