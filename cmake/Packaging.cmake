# `make package`: the Debian package (CPack) and the self-contained Linux
# install folder as a .tar.gz, the artefact a published update carries.
#
#   LUMVALE_VERSION_OVERRIDE  builds this tree as another version (the
#                             program's VERSION and both packages), so an
#                             update test can publish a "newer" build; use a
#                             build folder of its own.
#
# Targets: lumvale-install-folder (the .tar.gz), and CPack's `package`
# target / `cpack -G DEB` in the build folder for the .deb.

set(LUMVALE_VERSION_OVERRIDE "" CACHE STRING "Version to build and package instead of the project's")
if(LUMVALE_VERSION_OVERRIDE)
  if(NOT LUMVALE_VERSION_OVERRIDE MATCHES "^[0-9]+(\\.[0-9]+)*$")
    message(FATAL_ERROR "LUMVALE_VERSION_OVERRIDE must be dotted numbers, e.g. 3.18.0")
  endif()
  set(LUMVALE_PACKAGE_VERSION "${LUMVALE_VERSION_OVERRIDE}")
  # The one source of VERSION; set here so base/ keeps a single line.
  set_source_files_properties(${PROJECT_SOURCE_DIR}/base/version.cpp DIRECTORY ${PROJECT_SOURCE_DIR}/base
    PROPERTIES COMPILE_DEFINITIONS LUMVALE_VERSION="${LUMVALE_VERSION_OVERRIDE}")
else()
  set(LUMVALE_PACKAGE_VERSION "${PROJECT_VERSION}")
endif()

# Only the Linux desktop build is packaged.
if(NOT LUMVALE_BUILD_GUI OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

set(_pkg_dir ${PROJECT_SOURCE_DIR}/packaging)

# --- what the .deb installs (besides Lumenvale and the assets, installed by app/)
install(TARGETS lumvale_client RUNTIME DESTINATION bin)
install(FILES ${_pkg_dir}/lumenvale.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/assets/lumvale-icon-512.png
  DESTINATION share/icons/hicolor/512x512/apps RENAME lumenvale.png)
install(FILES ${PROJECT_SOURCE_DIR}/assets/lumvale-icon-64.png
  DESTINATION share/icons/hicolor/64x64/apps RENAME lumenvale.png)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "lumenvale")
set(CPACK_PACKAGE_VENDOR "Lumenvale")
set(CPACK_PACKAGE_VERSION "${LUMVALE_PACKAGE_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client of the Lumenvale file-sync server")
set(CPACK_PACKAGE_DESCRIPTION
  "Keeps a local folder in two-way sync with the company's Lumenvale server, with a tray agent and files on demand.")
set(CPACK_PACKAGE_CONTACT "Lumenvale <support@lumenvale.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The shared libraries the programs link decide the dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_pkg_dir}/debian/postinst ${_pkg_dir}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
include(CPack)

# --- the install folder: Lumenvale, lumvale_client, assets/ and the marker
# that lets the update core replace the folder as the application's own.
set(_folder_name "Lumenvale")
set(_stage ${CMAKE_BINARY_DIR}/install-folder)
set(_marker ${CMAKE_BINARY_DIR}/lumvale-install-marker)
file(WRITE ${_marker} "${LUMVALE_PACKAGE_VERSION}\n")
set(_tarball ${CMAKE_BINARY_DIR}/packages/Lumenvale-${LUMVALE_PACKAGE_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}.tar.gz)
add_custom_target(lumvale-install-folder
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}/${_folder_name}/assets ${CMAKE_BINARY_DIR}/packages
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Lumenvale> $<TARGET_FILE:lumvale_client> ${_stage}/${_folder_name}/
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/assets/lumvale-icon-512.png
          ${PROJECT_SOURCE_DIR}/assets/lumvale-icon-64.png ${PROJECT_SOURCE_DIR}/assets/lumvale-lockup.png
          ${_stage}/${_folder_name}/assets/
  COMMAND ${CMAKE_COMMAND} -E copy ${_marker} ${_stage}/${_folder_name}/.lumvale-install
  COMMAND ${CMAKE_COMMAND} -E chdir ${_stage} ${CMAKE_COMMAND} -E tar czf ${_tarball} ${_folder_name}
  COMMAND ${CMAKE_COMMAND} -E echo "install folder: ${_tarball}"
  DEPENDS Lumenvale lumvale_client
  VERBATIM)

# The packages' contents, checked in a scratch build of their own (slow: a
# full optimised build; label e2e, outside `make test` unless asked for).
option(LUMVALE_PACKAGE_TEST "Register the test that builds and inspects the packages" OFF)
if(LUMVALE_PACKAGE_TEST)
  add_test(NAME PackageContents
    COMMAND bash ${_pkg_dir}/check_package.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/package-scratch 99.1.0)
  set_tests_properties(PackageContents PROPERTIES LABELS e2e TIMEOUT 3600)
endif()
