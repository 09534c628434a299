# The part of the product that builds for Windows from Debian's packages
# alone, cross-compiled with MinGW-w64 and tested under Wine: base (error
# kinds, UTF-8, the atomic writer and JSON files), the platform layer (pid
# file, SHA-256 through CNG, case mapping through the system, files), the
# provider core of files on demand, the Cloud Files records and the Windows
# sync-root layer, with their unit tests. Everything else needs a library
# Debian does not ship for MinGW (libcurl, OpenSSL, utf8proc, simdjson,
# libarchive, SQLite, Qt).
#
# Included from the top CMakeLists.txt when LUMVALE_WINDOWS_SUBSET is on.

if(NOT WIN32)
  message(FATAL_ERROR "LUMVALE_WINDOWS_SUBSET is for the Windows cross build (cmake --preset windows)")
endif()

find_package(Threads REQUIRED)

# Test programs carry their runtime (libgcc, libstdc++, winpthread), so
# Wine needs no DLL beside them.
add_link_options(-static -static-libgcc -static-libstdc++)

# Header-only libraries are taken from the host's packages through a folder
# holding just them: the host's /usr/include itself must never be searched.
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(dir nlohmann fmt)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/install-deps.sh")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${host_headers}/${dir} SYMBOLIC)
endforeach()
add_library(lumvale_host_headers INTERFACE)
target_include_directories(lumvale_host_headers SYSTEM INTERFACE ${host_headers})
target_compile_definitions(lumvale_host_headers INTERFACE FMT_HEADER_ONLY)

# GoogleTest from the sources Debian ships, built here for MinGW.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(t gtest gtest_main gmock gmock_main)
  target_compile_options(${t} PRIVATE -Wno-error)
endforeach()

# Base. The owner-only folders and files are POSIX modes, and nothing here
# uses them (a Windows profile's ACL keeps its files to their owner).
lumvale_glob_module(${PROJECT_SOURCE_DIR}/base base_lib base_unit base_e2e)
list(FILTER base_lib EXCLUDE REGEX "/owner_only\\.cpp$")
add_library(lumvale_base STATIC ${base_lib})
target_include_directories(lumvale_base PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(lumvale_base PUBLIC lumvale_host_headers Threads::Threads)
set_source_files_properties(${PROJECT_SOURCE_DIR}/base/version.cpp PROPERTIES
  COMPILE_DEFINITIONS LUMVALE_VERSION="${PROJECT_VERSION}")

# The platform layer; SHA-256 through CNG (bcrypt).
lumvale_glob_module(${PROJECT_SOURCE_DIR}/platform platform_lib platform_unit platform_e2e)
add_library(lumvale_platform STATIC ${platform_lib})
target_include_directories(lumvale_platform PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(lumvale_platform PUBLIC lumvale_base Threads::Threads ws2_32 bcrypt)

# The provider core of files on demand with the streamed digest it hashes
# through; the rest of fod/ and engine/ needs the engine's server client.
add_library(lumvale_fod STATIC
  fod/provider_core.cpp fod/provider_item.cpp fod/error_repr.cpp engine/sha256_stream.cpp)
target_include_directories(lumvale_fod PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(lumvale_fod PUBLIC lumvale_platform lumvale_base)

# The sync root. Its binding compiles here; the starter needs the engine's
# server client (libcurl) and stays out.
lumvale_glob_module(${PROJECT_SOURCE_DIR}/winfod winfod_lib winfod_unit winfod_e2e)
list(FILTER winfod_lib EXCLUDE REGEX "/syncroot_starter_windows\\.cpp$|_unavailable\\.cpp$")
add_library(lumvale_winfod STATIC ${winfod_lib})
target_include_directories(lumvale_winfod PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(lumvale_winfod PUBLIC lumvale_fod lumvale_base)

# The shared temporary folders of the tests.
add_library(lumvale_test_support STATIC tests/support/test_dir.cpp)
target_include_directories(lumvale_test_support PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(lumvale_test_support PUBLIC lumvale_platform lumvale_base)

# Tests that build for Windows: the portable ones and the *_windows_test
# files. The others fork, use /proc, set POSIX modes or need the engine's
# server client.
set(platform_windows_tests
  platform/fd_lock_test.cpp platform/rename_noreplace_test.cpp platform/thread_id_test.cpp
  platform/known_folder_test.cpp platform/pid_file_test.cpp platform/sha256_test.cpp
  platform/text_case_test.cpp platform/file_handle_test.cpp)
foreach(f IN LISTS platform_unit)
  if(f MATCHES "_windows_test\\.cpp$")
    list(APPEND platform_windows_tests ${f})
  endif()
endforeach()
set(base_windows_tests ${base_unit})
list(FILTER base_windows_tests EXCLUDE REGEX "/owner_only_test\\.cpp$")
set(fod_windows_tests fod/provider_core_test.cpp fod/provider_item_test.cpp)

set(LUMVALE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
if(LUMVALE_WINE)
  # One prefix made before any test, so parallel tests never race to create it.
  add_test(NAME wine_prefix COMMAND ${LUMVALE_WINE} wineboot --init)
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine
    ENVIRONMENT "WINEPREFIX=${LUMVALE_WINEPREFIX};WINEDEBUG=-all;DISPLAY=")
endif()

function(lumvale_windows_tests name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE lumvale_winfod lumvale_fod lumvale_test_support lumvale_platform lumvale_base
    gmock gtest gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS windows FIXTURES_REQUIRED wine
    ENVIRONMENT "WINEPREFIX=${LUMVALE_WINEPREFIX};WINEDEBUG=-all;DISPLAY=")
endfunction()

lumvale_windows_tests(lumvale_base_windows_tests ${base_windows_tests})
lumvale_windows_tests(lumvale_platform_windows_tests ${platform_windows_tests})
lumvale_windows_tests(lumvale_fod_windows_tests ${fod_windows_tests})
lumvale_windows_tests(lumvale_winfod_windows_tests ${winfod_unit})
