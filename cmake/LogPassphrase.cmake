# The log passphrase derives the key of log lines written before the server's
# public key is known; the operator's log reader needs the same value. It is
# never kept in the repository. Where it comes from, first match wins:
#   1. the environment variable LUMVALE_LOG_PASSPHRASE (36 printable ASCII);
#   2. the file named by LUMVALE_LOG_PASSPHRASE_FILE (environment or -D);
#   3. what an earlier configure of this build folder settled on;
#   4. a random one generated into the build folder, unless
#      LUMVALE_REQUIRE_LOG_PASSPHRASE is ON (shipping builds set it), which
#      makes configuring fail instead.
# The value is kept in the build folder (owner-only) so reconfigures without
# the environment keep it; the build's own lumvale-logdecode has it compiled in.
#
# Sets LUMVALE_LOG_PASSPHRASE_HEX for the compiler.

option(LUMVALE_REQUIRE_LOG_PASSPHRASE
  "Fail to configure unless the log passphrase is given (shipping builds)" OFF)
set(LUMVALE_LOG_PASSPHRASE_FILE "$ENV{LUMVALE_LOG_PASSPHRASE_FILE}" CACHE FILEPATH
  "File holding the log passphrase (36 printable ASCII characters, one line)")

# Older build folders cached the passphrase as a CMake setting; it is not
# read any more, so a stale cached value cannot slip into a build.
if(DEFINED CACHE{LUMVALE_LOG_PASSPHRASE})
  unset(LUMVALE_LOG_PASSPHRASE CACHE)
  message(STATUS "Log passphrase: the CMake setting LUMVALE_LOG_PASSPHRASE is not read; "
                 "use the environment variable of that name or LUMVALE_LOG_PASSPHRASE_FILE")
endif()

set(_passphrase_store "${CMAKE_BINARY_DIR}/log-passphrase")
set(_passphrase_source_store "${CMAKE_BINARY_DIR}/log-passphrase.source")

function(_lumvale_generate_log_passphrase out)
  # Rejection sampling over /dev/urandom keeps the 95 characters equally likely.
  set(result "")
  string(LENGTH "${result}" have)
  while(have LESS 36)
    file(READ "/dev/urandom" bytes LIMIT 64 HEX)
    string(LENGTH "${bytes}" hex_length)
    set(pos 0)
    while(pos LESS hex_length AND have LESS 36)
      string(SUBSTRING "${bytes}" ${pos} 2 byte_hex)
      math(EXPR byte "0x${byte_hex}")
      if(byte LESS 190)
        math(EXPR code "${byte} % 95 + 32")
        string(ASCII ${code} char)
        string(APPEND result "${char}")
        string(LENGTH "${result}" have)
      endif()
      math(EXPR pos "${pos} + 2")
    endwhile()
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(_lumvale_read_passphrase_file path out)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "LUMVALE_LOG_PASSPHRASE_FILE: ${path} does not exist")
  endif()
  file(READ "${path}" text)
  # One line: a trailing line end is not part of it.
  string(REGEX REPLACE "\r?\n$" "" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(DEFINED ENV{LUMVALE_LOG_PASSPHRASE} AND NOT "$ENV{LUMVALE_LOG_PASSPHRASE}" STREQUAL "")
  set(_passphrase "$ENV{LUMVALE_LOG_PASSPHRASE}")
  set(_passphrase_source "given")
elseif(NOT "${LUMVALE_LOG_PASSPHRASE_FILE}" STREQUAL "")
  _lumvale_read_passphrase_file("${LUMVALE_LOG_PASSPHRASE_FILE}" _passphrase)
  set(_passphrase_source "given")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${LUMVALE_LOG_PASSPHRASE_FILE}")
elseif(EXISTS "${_passphrase_store}")
  _lumvale_read_passphrase_file("${_passphrase_store}" _passphrase)
  set(_passphrase_source "generated")
  if(EXISTS "${_passphrase_source_store}")
    file(READ "${_passphrase_source_store}" _passphrase_source)
    string(STRIP "${_passphrase_source}" _passphrase_source)
  endif()
elseif(NOT LUMVALE_REQUIRE_LOG_PASSPHRASE)
  _lumvale_generate_log_passphrase(_passphrase)
  set(_passphrase_source "generated")
  message(STATUS "Log passphrase: generated a development one into ${_passphrase_store}")
endif()

if(LUMVALE_REQUIRE_LOG_PASSPHRASE AND NOT "${_passphrase_source}" STREQUAL "given")
  message(FATAL_ERROR
    "No log passphrase given. This build requires one (LUMVALE_REQUIRE_LOG_PASSPHRASE=ON): "
    "set the environment variable LUMVALE_LOG_PASSPHRASE to the release's 36-character "
    "passphrase, or LUMVALE_LOG_PASSPHRASE_FILE to a file that holds it.")
endif()

string(LENGTH "${_passphrase}" _passphrase_length)
if(NOT _passphrase_length EQUAL 36 OR NOT "${_passphrase}" MATCHES "^[ -~]+$")
  message(FATAL_ERROR "The log passphrase must be 36 printable ASCII characters")
endif()

file(WRITE "${_passphrase_store}" "${_passphrase}\n")
file(CHMOD "${_passphrase_store}" PERMISSIONS OWNER_READ OWNER_WRITE)
file(WRITE "${_passphrase_source_store}" "${_passphrase_source}\n")

# Passed as hex digits so that quotes, backslashes and semicolons survive the
# trip through CMake lists and the compiler's command line.
string(HEX "${_passphrase}" LUMVALE_LOG_PASSPHRASE_HEX)
unset(_passphrase)
