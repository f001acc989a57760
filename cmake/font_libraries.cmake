# FreeType and HarfBuzz for every build, as two targets:
#   fontsheet::freetype   FreeType 2.12.1 (FT_Face, the font engine of fonts/)
#   fontsheet::harfbuzz   HarfBuzz 6.0.0 with hb-ft (shaping and kerning on an FT_Face)
# Where they come from:
#   native builds    Debian's libfreetype-dev and libharfbuzz-dev, through
#                    pkg-config (freetype2, harfbuzz)
#   Windows (mingw)  static libraries built by scripts/build_deps.sh from Debian's
#                    source packages, in FONTSHEET_DEPS_PREFIX (include/freetype2,
#                    include/harfbuzz, lib/libfreetype.a, lib/libharfbuzz.a);
#                    configuring runs the script when the variable is not given
#   fuzz builds      FreeType compiled here from the same source (the script's
#                    cached copy, FONTSHEET_FREETYPE_SOURCE) with the sanitizers
#                    and coverage, so the fuzz targets explore the engine too;
#                    HarfBuzz from its single-file source likewise, built only
#                    when something links it
if(TARGET fontsheet::freetype)
  return()
endif()
find_package(ZLIB REQUIRED)
set(_fs_deps_script ${PROJECT_SOURCE_DIR}/scripts/build_deps.sh)

if(FONTSHEET_FUZZ)
  if(NOT FONTSHEET_FREETYPE_SOURCE)
    execute_process(COMMAND ${_fs_deps_script} --source OUTPUT_VARIABLE _fs_out
                    RESULT_VARIABLE _fs_rc OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT _fs_rc EQUAL 0)
      message(FATAL_ERROR "scripts/build_deps.sh --source failed")
    endif()
    string(REGEX REPLACE ".*\n" "" _fs_out "${_fs_out}")
    set(FONTSHEET_FREETYPE_SOURCE ${_fs_out} CACHE PATH "FreeType's source for the fuzz build")
  endif()
  get_filename_component(FONTSHEET_HARFBUZZ_SOURCE ${FONTSHEET_FREETYPE_SOURCE}/../harfbuzz-6.0.0 ABSOLUTE)
  # Third-party code keeps the sanitizer and coverage options but none of our
  # warnings.
  get_directory_property(_fs_options COMPILE_OPTIONS)
  # FreeType 2.12.1 copies zero bytes to a null buffer (a PCF glyph of no
  # pixels: memcpy(NULL, p, 0)), harmless but flagged by the nonnull check,
  # which is left out for it alone.
  set(_fs_third_party -w)
  foreach(o ${_fs_options})
    if(NOT o MATCHES "^-W")
      list(APPEND _fs_third_party ${o})
    endif()
  endforeach()
  list(APPEND _fs_third_party -fno-sanitize=nonnull-attribute)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_fs_third_party}")
  set(FT_DISABLE_HARFBUZZ ON CACHE BOOL "" FORCE)
  set(FT_DISABLE_PNG ON CACHE BOOL "" FORCE)
  set(FT_DISABLE_BZIP2 ON CACHE BOOL "" FORCE)
  set(FT_DISABLE_BROTLI ON CACHE BOOL "" FORCE)
  set(FT_REQUIRE_ZLIB ON CACHE BOOL "" FORCE)
  set(SKIP_INSTALL_ALL ON CACHE BOOL "" FORCE)
  set(_fs_shared ${BUILD_SHARED_LIBS})
  set(BUILD_SHARED_LIBS OFF)
  add_subdirectory(${FONTSHEET_FREETYPE_SOURCE} ${CMAKE_BINARY_DIR}/freetype EXCLUDE_FROM_ALL)
  set(BUILD_SHARED_LIBS ${_fs_shared})
  add_library(fontsheet::freetype ALIAS freetype)
  add_library(fontsheet_harfbuzz STATIC EXCLUDE_FROM_ALL ${FONTSHEET_HARFBUZZ_SOURCE}/src/harfbuzz.cc)
  target_compile_definitions(fontsheet_harfbuzz PRIVATE HAVE_FREETYPE=1)
  target_include_directories(fontsheet_harfbuzz SYSTEM PUBLIC ${FONTSHEET_HARFBUZZ_SOURCE}/src)
  target_link_libraries(fontsheet_harfbuzz PUBLIC freetype)
  add_library(fontsheet::harfbuzz ALIAS fontsheet_harfbuzz)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_fs_options}")
elseif(WIN32)
  if(NOT FONTSHEET_DEPS_PREFIX)
    message(STATUS "Building FreeType and HarfBuzz for mingw (scripts/build_deps.sh; cached)")
    execute_process(COMMAND ${_fs_deps_script} OUTPUT_VARIABLE _fs_out
                    RESULT_VARIABLE _fs_rc OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT _fs_rc EQUAL 0)
      message(FATAL_ERROR "scripts/build_deps.sh failed")
    endif()
    string(REGEX REPLACE ".*\n" "" _fs_out "${_fs_out}")
    set(FONTSHEET_DEPS_PREFIX ${_fs_out} CACHE PATH "FreeType and HarfBuzz built for mingw")
  endif()
  foreach(f lib/libfreetype.a lib/libharfbuzz.a include/freetype2/ft2build.h include/harfbuzz/hb-ft.h)
    if(NOT EXISTS ${FONTSHEET_DEPS_PREFIX}/${f})
      message(FATAL_ERROR "FONTSHEET_DEPS_PREFIX=${FONTSHEET_DEPS_PREFIX} has no ${f}")
    endif()
  endforeach()
  add_library(fontsheet::freetype STATIC IMPORTED GLOBAL)
  set_target_properties(fontsheet::freetype PROPERTIES
    IMPORTED_LOCATION ${FONTSHEET_DEPS_PREFIX}/lib/libfreetype.a
    INTERFACE_INCLUDE_DIRECTORIES ${FONTSHEET_DEPS_PREFIX}/include/freetype2
    INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
  add_library(fontsheet::harfbuzz STATIC IMPORTED GLOBAL)
  set_target_properties(fontsheet::harfbuzz PROPERTIES
    IMPORTED_LOCATION ${FONTSHEET_DEPS_PREFIX}/lib/libharfbuzz.a
    INTERFACE_INCLUDE_DIRECTORIES ${FONTSHEET_DEPS_PREFIX}/include/harfbuzz
    INTERFACE_LINK_LIBRARIES fontsheet::freetype)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(FONTSHEET_FT REQUIRED IMPORTED_TARGET GLOBAL freetype2)
  pkg_check_modules(FONTSHEET_HB REQUIRED IMPORTED_TARGET GLOBAL harfbuzz)
  add_library(fontsheet::freetype ALIAS PkgConfig::FONTSHEET_FT)
  add_library(fontsheet::harfbuzz ALIAS PkgConfig::FONTSHEET_HB)
endif()
