# Run by CPack on the Debian package's staged tree, before the package is
# made (CPACK_PRE_BUILD_SCRIPTS): what Debian asks of a package's documents.
# The manual pages are compressed; /usr/share/doc/fontsheet gets the
# copyright file in the machine-readable format, with the licence text from
# LICENSE (so the LICENSE that `cmake --install` puts beside the README is left
# out), and the changelog of this (native) package, compressed. gzip -n keeps
# no name and time, so the same sources give the same package.
set(root ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${root}/share/doc/${CPACK_PACKAGE_NAME})
if(NOT IS_DIRECTORY ${doc})
  message(FATAL_ERROR "no ${doc} in the staged package")
endif()

function(compress file)
  execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

file(GLOB pages ${root}/share/man/man*/*.[1-9])
foreach(page ${pages})
  compress(${page})
endforeach()

# The licence as a paragraph of the copyright format: the text after the
# title and the copyright line, every line indented by one space, empty
# lines as " .".
file(READ ${CPACK_FONTSHEET_LICENSE_FILE} text)
if(NOT text MATCHES "Copyright \\(c\\) ([^\n]*)\n")
  message(FATAL_ERROR "no copyright line in ${CPACK_FONTSHEET_LICENSE_FILE}")
endif()
set(copyright_line ${CMAKE_MATCH_1})
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" licence "${text}")
string(STRIP "${licence}" licence)
string(REPLACE "\n" "\n " licence " ${licence}")
string(REPLACE "\n \n" "\n .\n" licence "${licence}\n")
file(WRITE ${doc}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: ${CPACK_PACKAGE_NAME}\n"
  "\n"
  "Files: *\n"
  "Copyright: ${copyright_line}\n"
  "License: Expat\n"
  "\n"
  "License: Expat\n"
  "${licence}")
file(REMOVE ${doc}/LICENSE)

# The changelog names the version packaged; its date is the build's (or
# SOURCE_DATE_EPOCH's, which string(TIMESTAMP) follows).
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${doc}/changelog
  "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n"
  "\n"
  "  * Release ${CPACK_PACKAGE_VERSION}.\n"
  "\n"
  " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${date}\n")
compress(${doc}/changelog)
