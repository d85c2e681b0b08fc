# Shared build rules: warnings, sanitizers, the app folder and the test registration.

find_package(PkgConfig REQUIRED)

set(VELTO_APP_DIR ${CMAKE_BINARY_DIR}/Velto.app/Contents)
set(VELTO_APP_MACOS ${VELTO_APP_DIR}/MacOS)
set(VELTO_APP_HELPERS ${VELTO_APP_DIR}/Helpers)
set(VELTO_APP_RESOURCES ${VELTO_APP_DIR}/Resources)
set(VELTO_APP_FRAMEWORKS ${VELTO_APP_DIR}/Frameworks)
file(MAKE_DIRECTORY ${VELTO_APP_MACOS} ${VELTO_APP_HELPERS} ${VELTO_APP_RESOURCES} ${VELTO_APP_FRAMEWORKS})

set(VELTO_WARNINGS -Wall -Wextra)

# lld links the debug test programs in a fraction of the default linker's time; used when installed
# (scripts/bootstrap installs it).
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld VELTO_HAVE_LLD)
if(VELTO_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
  # Every test and fuzz program links most of the tree with its debug information; compressed, a
  # debug build takes some 40% less disk (a CI clone builds beside the developer's own tree).
  add_link_options(-Wl,--compress-debug-sections=zlib)
endif()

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
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# ---- The build's budget: precompiled headers and unity batches --------------------------------
# A clean build spends most of its time parsing the same headers again and again: GoogleTest and
# gmock in every test file, the standard library and our own headers in every source. The tests
# share one precompiled GoogleTest/gmock header, and each target's sources are compiled in batches
# ("unity" files that include several sources), so a header is parsed once per batch.
option(VELTO_UNITY "Compile each target's sources in batches (unity builds)" ON)
set(VELTO_UNITY_BATCH 8 CACHE STRING "Sources per unity batch")
option(VELTO_TEST_PCH "Precompile GoogleTest and gmock once for every test executable" ON)

# Sources that can't share a batch (a file-local name the same as another source's, a macro or a
# using-directive that would leak into the next source), by path under the checkout. Each is
# compiled on its own; the property SKIP_UNITY_BUILD_INCLUSION on a source does the same.
set(VELTO_UNITY_ALONE
)

# The compiler cache takes the precompiled headers' users only with this sloppiness.
set(VELTO_CCACHE_SLOPPINESS pch_defines,time_macros,include_file_mtime,include_file_ctime)

# clang writes the time a header was precompiled into it and checks it on use, which ccache can't
# cache; the header's inputs are hashed by ccache anyway.
function(velto_cacheable_pch target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-pch-timestamp>)
  endif()
endfunction()

# velto_use_test_pch(TARGET): TARGET (an executable built with GoogleTest) reuses the tests' one
# precompiled header. It is made once, by an object library compiled as the executables are
# (position-independent executable code: a header precompiled with other flags is refused).
function(velto_use_test_pch target)
  if(NOT VELTO_TEST_PCH)
    return()
  endif()
  set(headers
    <gtest/gtest.h> <gmock/gmock.h>
    <algorithm> <chrono> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional>
    <set> <sstream> <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>)
  # A test with C sources (a header's check that it stays C) precompiles its own, for C++ alone:
  # a reused header has to serve every language of the target.
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.c$")
  if(sources)
    list(TRANSFORM headers REPLACE ">$" "$<ANGLE-R>")
    list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
    list(TRANSFORM headers APPEND ">")
    target_precompile_headers(${target} PRIVATE ${headers})
    velto_cacheable_pch(${target})
    return()
  endif()
  if(NOT TARGET velto_test_pch)
    set(source ${CMAKE_BINARY_DIR}/velto_test_pch.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// Carries the tests' precompiled GoogleTest and gmock headers.\n")
    add_library(velto_test_pch OBJECT ${source})
    set_target_properties(velto_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(velto_test_pch PRIVATE ${VELTO_WARNINGS} -fPIE -pthread)
    target_link_libraries(velto_test_pch PRIVATE GTest::gtest GTest::gmock)
    target_precompile_headers(velto_test_pch PRIVATE ${headers})
    velto_cacheable_pch(velto_test_pch)
  endif()
  target_precompile_headers(${target} REUSE_FROM velto_test_pch)
  # The compiler refuses the header where a macro it depends on differs; the desktop libraries'
  # flags bring -pthread (_REENTRANT) to some tests, so every test and the header have it.
  target_compile_options(${target} PRIVATE -pthread)
endfunction()

# velto_unity_names(PATH OUT): the names PATH declares at file level (lines that begin in the
# first column: functions, types, aliases, variables and macros), which a source sharing a batch with
# it must not declare too. Member definitions (Class::name) don't count. A name too many only costs
# batching; the compiler finds any that is missed.
function(velto_unity_names path out)
  file(STRINGS ${path} lines REGEX "^[A-Za-z_#]")
  set(names)
  set(id "[A-Za-z_][A-Za-z0-9_]*")
  foreach(line IN LISTS lines)
    if(line MATCHES "^#define (${id})")
      list(APPEND names ${CMAKE_MATCH_1})
    elseif(line MATCHES "^(struct|class|union|enum class|enum struct|enum) (${id})")
      list(APPEND names ${CMAKE_MATCH_2})
    elseif(line MATCHES "^using (${id}) *=")
      list(APPEND names ${CMAKE_MATCH_1})
    elseif(line MATCHES "^using namespace std::(.*_)?literals")
    elseif(line MATCHES "^using namespace")
      # Reaches into every source after it in a batch: such a source ends its batch.
      list(APPEND names "<ends-batch>")
    elseif(line MATCHES "^(using|namespace|template|TEST|typedef|extern \"C\" *[{]?$)")
    elseif(line MATCHES "^[A-Za-z_][^(=]*[ *&](${id}) *\\(")
      list(APPEND names ${CMAKE_MATCH_1})
    elseif(line MATCHES "^[A-Za-z_][^(=]*[ *&](${id}) *(\\[.*\\])? *(=|{|$)")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# velto_unity(TARGET SOURCES...): compiles TARGET's SOURCES in batches of at most VELTO_UNITY_BATCH,
# each source going into the first batch that declares none of its file-level names. Each batch file
# includes its sources by their path under the checkout, found through the checkout's include
# folder, so the batch's text and what the compiler reads are the same in any clone (the compiler
# cache then serves a clone in another folder).
function(velto_unity target)
  set(sources ${ARGN})
  list(LENGTH sources count)
  if(count LESS 2)
    return()
  endif()
  get_target_property(binary_dir ${target} BINARY_DIR)
  # Sources whose using-directive ends a batch come last, each closing a batch the others left open.
  set(ordered)
  set(enders)
  foreach(source IN LISTS sources)
    velto_unity_names(${source} names)
    string(MAKE_C_IDENTIFIER "${source}" key)
    set(names_${key} ${names})
    if("<ends-batch>" IN_LIST names)
      list(APPEND enders ${source})
    else()
      list(APPEND ordered ${source})
    endif()
  endforeach()
  set(batches 0)
  foreach(source IN LISTS ordered enders)
    string(MAKE_C_IDENTIFIER "${source}" key)
    set(names ${names_${key}})
    set(placed)
    foreach(batch RANGE ${batches})
      list(LENGTH members_${batch} size)
      if(size GREATER_EQUAL VELTO_UNITY_BATCH OR DEFINED taken_${batch}_<ends-batch>)
        continue()
      endif()
      set(clash)
      foreach(name IN LISTS names)
        if(DEFINED taken_${batch}_${name})
          set(clash ON)
          break()
        endif()
      endforeach()
      if(NOT clash)
        set(placed ${batch})
        break()
      endif()
    endforeach()
    if("${placed}" STREQUAL "")
      math(EXPR batches "${batches} + 1")
      set(placed ${batches})
    endif()
    list(APPEND members_${placed} ${source})
    foreach(name IN LISTS names)
      set(taken_${placed}_${name} ON)
    endforeach()
  endforeach()
  set(files)
  foreach(batch RANGE ${batches})
    if(NOT members_${batch})
      continue()
    endif()
    set(content "// Generated by the build: a batch of ${target}'s sources compiled as one.\n")
    foreach(member IN LISTS members_${batch})
      file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${member})
      string(APPEND content "#include \"${relative}\"\n")
    endforeach()
    set(file ${binary_dir}/unity/${target}_${batch}.cpp)
    file(CONFIGURE OUTPUT ${file} CONTENT "${content}")
    list(APPEND files ${file})
    set_source_files_properties(${members_${batch}} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  endforeach()
  # Batches a change of sources left behind would only confuse a reader of the build folder.
  file(GLOB stale ${binary_dir}/unity/${target}_*.cpp)
  list(FILTER stale INCLUDE REGEX "/${target}_[0-9]+\\.cpp$")
  list(REMOVE_ITEM stale ${files})
  if(stale)
    file(REMOVE ${stale})
  endif()
  target_sources(${target} PRIVATE ${files})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  # A batched source isn't the main file, so a class of its own holding one of its file-local types
  # would be taken for a header's class that leaks them.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

function(velto_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    velto_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# velto_finish_build(): run once all folders are in. Gives every GoogleTest executable the shared
# precompiled header and compiles every C++ target in unity batches. A source listed by more than one
# target stays on its own (a batched source is hidden from its whole folder).
function(velto_finish_build)
  velto_collect_targets(${CMAKE_SOURCE_DIR} targets)
  set(candidates)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$"
       OR target STREQUAL "velto_test_pch")
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    if(type STREQUAL "EXECUTABLE" AND links AND ("GTest::gtest" IN_LIST links OR "GTest::gtest_main" IN_LIST links))
      velto_use_test_pch(${target})
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    set(cxx)
    foreach(source IN LISTS sources)
      if(source MATCHES "\\$<" OR NOT source MATCHES "\\.cpp$")
        continue()
      endif()
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
      get_source_file_property(skip ${path} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
      file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${path})
      if(relative IN_LIST VELTO_UNITY_ALONE)
        set(skip ON)
      endif()
      get_source_file_property(generated ${path} TARGET_DIRECTORY ${target} GENERATED)
      string(FIND "${path}" "${CMAKE_BINARY_DIR}/" in_build)
      string(FIND "${path}" "${CMAKE_SOURCE_DIR}/" in_source)
      if(skip OR generated OR NOT in_build EQUAL -1 OR NOT in_source EQUAL 0)
        continue()
      endif()
      list(APPEND cxx ${path})
      string(MAKE_C_IDENTIFIER "${path}" key)
      list(APPEND users_${key} ${target})
      list(APPEND all_keys ${key})
    endforeach()
    set(sources_${target} ${cxx})
    list(APPEND candidates ${target})
  endforeach()
  if(NOT VELTO_UNITY)
    return()
  endif()
  foreach(target IN LISTS candidates)
    set(batched)
    foreach(path IN LISTS sources_${target})
      string(MAKE_C_IDENTIFIER "${path}" key)
      list(REMOVE_DUPLICATES users_${key})
      list(LENGTH users_${key} users)
      if(users EQUAL 1)
        list(APPEND batched ${path})
      endif()
    endforeach()
    velto_unity(${target} ${batched})
  endforeach()
endfunction()
