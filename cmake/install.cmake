# What `cmake --install` puts where, and the two ways other projects find the
# library there: a CMake package (find_package(fontsheet CONFIG) gives
# fontsheet::fontsheet) and a pkg-config file (fontsheet.pc).
#
# Layout under the prefix:
#   bin/                      the programs (on Windows: the prefix itself)
#   lib/                      libfontsheet.a (images, drawing, bitmap files, the
#                             screen) and libfontsheet_runtime.a beneath it;
#                             libfontsheet_atlas.a (bitmap-font atlases: BMFont
#                             descriptors, PNG pages, text drawn with them)
#   include/fontsheet/        runtime/*.h, runtime/platform/*.h, gfx/*/*.h (the
#                             public ones), gfx/drivers/driver.h,
#                             fonts/atlas/atlas.h and fonts/bmfont/bmfont.h, with
#                             their relative paths; users put include/fontsheet
#                             on the include path and write #include "gfx/image/image.h",
#                             or include/ and write #include <fontsheet/gfx/image/image.h>
#                             (the exported target and the .pc file give both)
#   lib/cmake/fontsheet/      the CMake package
#   lib/pkgconfig/            fontsheet.pc (relocatable: paths from its own place)
#   share/man/man1/           a manual page for each program (not on Windows)
#   share/doc/fontsheet/      README.md and LICENSE (on Windows: the prefix itself)
# Components: "programs" (programs, manual pages, README) and "development"
# (libraries, headers, package files). The Windows zip holds only the first.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(FONTSHEET_PROGRAMS fontsheet-make fontsheet-view fontsheet-show fontsheet-export
    fontsheet-info fontsheet-font fontsheet-atlas)
if(WIN32)
  set(fontsheet_program_dir .)
  set(fontsheet_doc_dir .)
else()
  set(fontsheet_program_dir ${CMAKE_INSTALL_BINDIR})
  set(fontsheet_doc_dir ${CMAKE_INSTALL_DOCDIR})
endif()
set(fontsheet_include_dir ${CMAKE_INSTALL_INCLUDEDIR}/fontsheet)
set(fontsheet_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/fontsheet)
set(fontsheet_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The programs.
install(TARGETS ${FONTSHEET_PROGRAMS} RUNTIME DESTINATION ${fontsheet_program_dir} COMPONENT programs)
install(FILES README.md LICENSE DESTINATION ${fontsheet_doc_dir} COMPONENT programs)
if(NOT WIN32)
  foreach(program ${FONTSHEET_PROGRAMS})
    install(FILES man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
  endforeach()
endif()

# The libraries: C++20, found with their headers under include/fontsheet.
target_compile_features(fontsheet_runtime PUBLIC cxx_std_20)
set_target_properties(fontsheet_runtime PROPERTIES EXPORT_NAME runtime)
set_target_properties(fontsheet PROPERTIES EXPORT_NAME fontsheet)
if(WIN32)
  # A program built against the installed library links statically as ours do
  # (only Windows' own DLLs at run time); the .pc file says the same below.
  target_link_options(fontsheet INTERFACE $<INSTALL_INTERFACE:-static>)
endif()
set_target_properties(fontsheet_atlas PROPERTIES EXPORT_NAME atlas)
install(TARGETS fontsheet_runtime fontsheet fontsheet_atlas EXPORT fontsheetTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        INCLUDES DESTINATION ${fontsheet_include_dir} ${CMAKE_INSTALL_INCLUDEDIR})

# Public headers only: the *_internal.h files and the image folder's own
# pixels.h and put_handlers.h (what its sources share) stay private.
file(GLOB fontsheet_public_headers RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
     runtime/*.h runtime/platform/*.h gfx/base/*.h gfx/builtin/*.h gfx/image/*.h gfx/bmp/*.h
     gfx/screen/*.h gfx/drivers/driver.h fonts/atlas/atlas.h fonts/bmfont/bmfont.h)
list(FILTER fontsheet_public_headers EXCLUDE REGEX "(_internal|/image/pixels|/image/put_handlers)\\.h$")
# Each is installed with its includes of other project headers made relative
# ("gfx/base/cpu.h" in gfx/image/image.h becomes "../base/cpu.h"), so that they
# resolve with either folder on the include path: PREFIX/include/fontsheet
# (#include "gfx/image/image.h", as inside the project) or PREFIX/include
# (#include <fontsheet/gfx/image/image.h>).
set(fontsheet_staged_headers ${CMAKE_CURRENT_BINARY_DIR}/installed-headers)
foreach(header ${fontsheet_public_headers})
  get_filename_component(folder ${header} DIRECTORY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
  file(READ ${CMAKE_CURRENT_SOURCE_DIR}/${header} text)
  string(REGEX MATCHALL "#include \"(gfx|runtime|fonts)/[^\"]+\"" includes "${text}")
  if(includes)
    list(REMOVE_DUPLICATES includes)
  endif()
  foreach(line ${includes})
    string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" included "${line}")
    file(RELATIVE_PATH relative ${CMAKE_CURRENT_SOURCE_DIR}/${folder}
         ${CMAKE_CURRENT_SOURCE_DIR}/${included})
    string(REPLACE "${line}" "#include \"${relative}\"" text "${text}")
  endforeach()
  set(staged ${fontsheet_staged_headers}/${header})
  set(old_text "")
  if(EXISTS ${staged})
    file(READ ${staged} old_text)
  endif()
  if(NOT old_text STREQUAL text)
    file(WRITE ${staged} "${text}")
  endif()
  install(FILES ${staged} DESTINATION ${fontsheet_include_dir}/${folder} COMPONENT development)
endforeach()

# Link dependencies, read from the two targets, for the package file (which
# must find them again) and the pkg-config file. Imported targets known here
# map to a find_dependency call and a pkg-config module; plain names (the
# Windows system libraries) become -l flags.
set(fontsheet_find_dependencies "")
set(fontsheet_pc_requires "")
set(fontsheet_pc_libs "")
foreach(target fontsheet_atlas fontsheet fontsheet_runtime)
  get_target_property(deps ${target} LINK_LIBRARIES)
  if(NOT deps)
    continue()
  endif()
  foreach(dep ${deps})
    if(dep STREQUAL "Threads::Threads")
      string(APPEND fontsheet_find_dependencies "find_dependency(Threads)\n")
      list(APPEND fontsheet_pc_libs -pthread)
    elseif(dep STREQUAL "X11::X11")
      string(APPEND fontsheet_find_dependencies "find_dependency(X11)\n")
      list(APPEND fontsheet_pc_requires x11)
    elseif(dep MATCHES "^OpenGL::")
      string(APPEND fontsheet_find_dependencies "find_dependency(OpenGL)\n")
      list(APPEND fontsheet_pc_requires gl)
    elseif(dep STREQUAL "ZLIB::ZLIB")
      string(APPEND fontsheet_find_dependencies "find_dependency(ZLIB)\n")
      list(APPEND fontsheet_pc_requires zlib)
    elseif(dep MATCHES "^[A-Za-z0-9_]+$" AND NOT TARGET ${dep})
      list(APPEND fontsheet_pc_libs -l${dep})
    elseif(NOT TARGET ${dep} OR dep MATCHES "::")
      message(FATAL_ERROR "cmake/install.cmake: no package rule for the dependency '${dep}'")
    endif()
  endforeach()
endforeach()
if(WIN32)
  list(APPEND fontsheet_pc_libs -static)
endif()
list(REMOVE_DUPLICATES fontsheet_pc_requires)
list(REMOVE_DUPLICATES fontsheet_pc_libs)
list(JOIN fontsheet_pc_requires " " fontsheet_pc_requires)
list(JOIN fontsheet_pc_libs " " fontsheet_pc_libs)

install(EXPORT fontsheetTargets NAMESPACE fontsheet:: DESTINATION ${fontsheet_cmake_dir}
        COMPONENT development)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/fontsheetConfig.cmake
     "# The fontsheet library: find_package(fontsheet CONFIG) gives fontsheet::fontsheet.\n"
     "include(CMakeFindDependencyMacro)\n"
     "${fontsheet_find_dependencies}"
     "include(\"\${CMAKE_CURRENT_LIST_DIR}/fontsheetTargets.cmake\")\n")
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/fontsheetConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/fontsheetConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/fontsheetConfigVersion.cmake
        DESTINATION ${fontsheet_cmake_dir} COMPONENT development)

# pkg-config: the prefix is worked out from where the file lies.
file(RELATIVE_PATH fontsheet_pc_to_prefix ${CMAKE_INSTALL_PREFIX}/${fontsheet_pc_dir}
     ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" fontsheet_pc_to_prefix "${fontsheet_pc_to_prefix}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/fontsheet.pc
     "prefix=\${pcfiledir}/${fontsheet_pc_to_prefix}\n"
     "libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}\n"
     "includedir=\${prefix}/${fontsheet_include_dir}\n"
     "\n"
     "Name: fontsheet\n"
     "Description: Framebuffer window, images, BMP files, built-in fonts and font-sheet text (C++20)\n"
     "Version: ${PROJECT_VERSION}\n"
     "Requires: ${fontsheet_pc_requires}\n"
     "Cflags: -I\${includedir} -I\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}\n"
     "Libs: -L\${libdir} -lfontsheet_atlas -lfontsheet -lfontsheet_runtime ${fontsheet_pc_libs}\n")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/fontsheet.pc DESTINATION ${fontsheet_pc_dir}
        COMPONENT development)
