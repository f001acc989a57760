# CPack: a Debian package of the native build (everything `cmake --install`
# puts in place, under /usr, with the documents Debian asks for) and, for the
# Windows build, a zip of the programs with the README and the LICENSE.
# `cpack` in the build folder makes the one for its build:
#   build/native:  fontsheet_<version>_<arch>.deb
#   build/windows: fontsheet-<version>-win32.zip
set(CPACK_PACKAGE_NAME fontsheet)
set(CPACK_PACKAGE_VENDOR "fontsheet")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Bitmap-font sheets in BMP files: tools and graphics runtime")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Programs that make, view, show, describe and export font sheets (bitmap\n"
    "fonts kept in BMP files) and turn TrueType, BDF and PSF fonts into them,\n"
    "and the C++20 runtime they stand on (framebuffer window, images, BMP reader\n"
    "and writer, built-in fonts, string drawing) with its headers, a CMake\n"
    "package and a pkg-config file.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_README ${CMAKE_CURRENT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  set(CPACK_COMPONENTS_ALL programs)  # the .exe files and the README
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "fontsheet maintainers <maintainers@fontsheet.invalid>")
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends from the programs' shared libraries
  # The window drivers load libX11 by name: the programs start without it,
  # and open a window only with it.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libx11-6")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pkg-config, cmake")
  # Compressed manual pages, the copyright file and the changelog.
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian_docs.cmake)
  set(CPACK_FONTSHEET_LICENSE_FILE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
endif()
include(CPack)
