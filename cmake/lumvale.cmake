# Small helpers so that every module declares its library and tests the same way.
#
# lumvale_library(NAME SOURCES ... DEPS ...)
# lumvale_tests(NAME LABEL unit|e2e|gui SOURCES ... DEPS ...)
#   One GoogleTest executable per module and label; every TEST becomes its own
#   CTest case carrying the label, so `ctest -L unit` picks the fast ones.

function(lumvale_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

function(lumvale_tests name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    LUMVALE_BUILD_DIR="${PROJECT_BINARY_DIR}"
    LUMVALE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(LUMVALE_TEST_PCH)
    # Every test file opens with GoogleTest and most with JSON and fmt: parsed
    # once per executable instead of once per file.
    target_precompile_headers(${name} PRIVATE
      <gmock/gmock.h> <gtest/gtest.h> <nlohmann/json.hpp> <fmt/format.h>
      <filesystem> <string> <vector> <map> <memory> <thread> <chrono> <functional>)
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${ARG_LABEL}
    DISCOVERY_TIMEOUT 60)
endfunction()

# Globs a module folder: *_e2e_test.cpp are end-to-end tests, *_test.cpp unit
# tests, main_*.cpp executables' entry files, everything else the library.
# Files for one system family carry its name (*_posix.cpp, *_windows.cpp).
function(lumvale_glob_module dir out_lib out_unit out_e2e)
  file(GLOB all CONFIGURE_DEPENDS "${dir}/*.cpp")
  set(lib)
  set(unit)
  set(e2e)
  foreach(f IN LISTS all)
    get_filename_component(n ${f} NAME)
    # One implementation per system family: *_windows.cpp builds for Windows
    # only, *_posix.cpp (Linux and macOS) everywhere else; their tests alike.
    if(WIN32 AND n MATCHES "_posix(_test|_e2e_test)?\\.cpp$")
      continue()
    elseif(NOT WIN32 AND n MATCHES "_windows(_test|_e2e_test)?\\.cpp$")
      continue()
    endif()
    if(n MATCHES "_e2e_test\\.cpp$")
      list(APPEND e2e ${f})
    elseif(n MATCHES "_test\\.cpp$")
      list(APPEND unit ${f})
    elseif(n MATCHES "^main_")
      # entry files of executables, added by the module itself
    else()
      list(APPEND lib ${f})
    endif()
  endforeach()
  set(${out_lib} ${lib} PARENT_SCOPE)
  set(${out_unit} ${unit} PARENT_SCOPE)
  set(${out_e2e} ${e2e} PARENT_SCOPE)
endfunction()

# lumvale_program_allocator(TARGET): a shipped program allocates through
# jemalloc with the settings of platform/malloc_settings.c. The settings file
# is compiled into the program itself: jemalloc looks the symbol up there.
function(lumvale_program_allocator target)
  if(TARGET PkgConfig::JEMALLOC)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/malloc_settings.c)
    target_link_libraries(${target} PRIVATE PkgConfig::JEMALLOC)
  endif()
endfunction()
