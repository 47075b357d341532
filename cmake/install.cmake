# What an installation holds and where: the programs (tilegrid, and
# tilegrid-import where it is built), their manuals, the README, the licence
# and the examples. The install rules fall into components, so that each
# package takes the ones its platform expects:
#   program   the programs
#   docs      the README (on Windows, one written for Windows), the example
#             crystal file and the example CIFs
#   licence   the licence as it stands in the source, and the licences of
#             the libraries that tilegrid-import holds
#   manual    the manual pages; on Windows the manuals as HTML pages (plain
#             text where only groff is there)
#   debian    the Debian forms of these: a copyright file, a changelog and
#             the compressed manual page; installed only into the .deb

if(WIN32)
  # A Windows copy is one folder with the program beside its documents.
  set(CMAKE_INSTALL_BINDIR . CACHE PATH "Where the program goes")
  set(CMAKE_INSTALL_DOCDIR . CACHE PATH "Where the README, licence and example go")
endif()
include(GNUInstallDirs)

# Folders the installation creates are rwxr-xr-x, as a package's must be.
# CMake makes them with mkdir, so the umask can still take bits away; for
# packages the end of this file puts them back.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS tilegrid RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
set(TILEGRID_MANUAL_PAGES tilegrid)
if(TILEGRID_HAVE_IMPORTER)
  install(TARGETS tilegrid-import RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  install(FILES examples/si.cif examples/quartz.cif DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)
  list(APPEND TILEGRID_MANUAL_PAGES tilegrid-import)
endif()

# A Windows user gets a README of their own, plain text for Windows' own
# reader with CR LF line ends, and the licence with CR LF line ends as .txt;
# the others get the README and the licence as they stand.
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(TILEGRID_WINDOWS_FOLDER tilegrid-${PROJECT_VERSION}-win64)
  else()
    set(TILEGRID_WINDOWS_FOLDER tilegrid-${PROJECT_VERSION}-win32)
  endif()
  configure_file(packaging/windows/README.txt.in ${PROJECT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)
  install(FILES ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence)
  if(TILEGRID_HAVE_IMPORTER)
    configure_file(packaging/third-party-licences.txt ${PROJECT_BINARY_DIR}/THIRD-PARTY-LICENCES.txt
      @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${PROJECT_BINARY_DIR}/THIRD-PARTY-LICENCES.txt DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence)
  endif()
else()
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence)
  if(TILEGRID_HAVE_IMPORTER)
    install(FILES packaging/third-party-licences.txt RENAME THIRD-PARTY-LICENCES
      DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence)
  endif()
endif()
install(FILES examples/silicide.cry DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)

# Each manual page (man/<program>.1, in mdoc) is the one source of its
# manual: the HTML page of the Windows packages is made from it at build
# time, and docs/manual.md (tilegrid's) or docs/<program>.md, the manual as
# the project's web view shows it, is made from it by `cmake --build <dir>
# --target manual` and kept in the source; a test fails while that
# rendering differs from what the page gives.
find_program(TILEGRID_MANDOC mandoc DOC "mandoc, which renders the manual page as HTML and Markdown")
function(tilegrid_manual_markdown page result)
  if(page STREQUAL "tilegrid")
    set(${result} docs/manual.md PARENT_SCOPE)
  else()
    set(${result} docs/${page}.md PARENT_SCOPE)
  endif()
endfunction()
if(TILEGRID_MANDOC)
  set(_commands)
  foreach(_page IN LISTS TILEGRID_MANUAL_PAGES)
    tilegrid_manual_markdown(${_page} _markdown)
    list(APPEND _commands COMMAND ${TILEGRID_MANDOC} -T markdown ${PROJECT_SOURCE_DIR}/man/${_page}.1
      > ${PROJECT_SOURCE_DIR}/${_markdown})
  endforeach()
  add_custom_target(manual ${_commands}
    COMMENT "Making the Markdown manuals in docs/ from the manual pages"
    VERBATIM)
endif()

if(NOT WIN32)
  foreach(_page IN LISTS TILEGRID_MANUAL_PAGES)
    install(FILES man/${_page}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT manual)
  endforeach()
else()
  # Each manual page as an HTML page, or as plain text where only groff is
  # there, made from the page itself at build time.
  find_program(TILEGRID_GROFF groff DOC "groff, which makes a plain-text manual without mandoc")
  if(TILEGRID_MANDOC)
    set(_suffix html)
    set(_format ${TILEGRID_MANDOC} -T html)
  elseif(TILEGRID_GROFF)
    # Plain characters: no backspaced bold or underline, no colour.
    set(_suffix txt)
    set(_format ${TILEGRID_GROFF} -mdoc -T ascii -P -c -P -b -P -u)
  endif()
  if(DEFINED _suffix)
    set(_manuals)
    foreach(_page IN LISTS TILEGRID_MANUAL_PAGES)
      set(_manual ${PROJECT_BINARY_DIR}/${_page}.${_suffix})
      add_custom_command(OUTPUT ${_manual}
        COMMAND ${_format} ${PROJECT_SOURCE_DIR}/man/${_page}.1 > ${_manual}
        DEPENDS man/${_page}.1
        COMMENT "Making the ${_page} manual for Windows"
        VERBATIM)
      list(APPEND _manuals ${_manual})
    endforeach()
    add_custom_target(tilegrid_manual ALL DEPENDS ${_manuals})
    install(FILES ${_manuals} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT manual)
  else()
    message(STATUS "Manual off: neither mandoc nor groff found (Debian: mandoc)")
  endif()
endif()

# The Debian forms, made at build time: the copyright file in Debian's
# machine-readable format with the licence text from LICENSE, and the
# changelog and the manual page compressed without a time stamp.
set(TILEGRID_HAVE_DEBIAN_FILES OFF)
if(NOT WIN32)
  find_program(TILEGRID_GZIP gzip DOC "gzip, which compresses the Debian package's manual page and changelog")
endif()
if(TILEGRID_GZIP)
  set(TILEGRID_PACKAGE_MAINTAINER "the tilegrid authors <tilegrid@example.org>" CACHE STRING
    "Maintainer of the Debian package, as name <address>")
  set(TILEGRID_COPYRIGHT_YEARS 2026)
  set(_debian ${PROJECT_BINARY_DIR}/debian)

  # Debian's copyright format indents the licence text by one space and
  # marks its empty lines with a dot.
  file(READ LICENSE _licence)
  string(FIND "${_licence}" "Permission is hereby granted" _start)
  string(SUBSTRING "${_licence}" ${_start} -1 _licence)
  string(STRIP "${_licence}" _licence)
  string(REPLACE "\n\n" "\n.\n" _licence "${_licence}")
  string(REPLACE "\n" "\n " TILEGRID_LICENCE_TEXT " ${_licence}")
  set(TILEGRID_IMPORTER_COPYRIGHT "")
  if(TILEGRID_HAVE_IMPORTER)
    file(READ packaging/debian/copyright-importer.in _importer_copyright)
    string(CONFIGURE "${_importer_copyright}" TILEGRID_IMPORTER_COPYRIGHT @ONLY)
  endif()
  configure_file(packaging/debian/copyright.in ${_debian}/copyright @ONLY)
  configure_file(packaging/debian/changelog.in ${_debian}/changelog @ONLY)
  # A new version needs its own changelog entry, not a renamed old one.
  file(STRINGS packaging/debian/changelog.in _entry LIMIT_COUNT 1)
  if(NOT _entry MATCHES "^tilegrid \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/debian/changelog.in has no entry for version ${PROJECT_VERSION} at its top")
  endif()

  set(_compressed_pages)
  set(_compress_pages)
  foreach(_page IN LISTS TILEGRID_MANUAL_PAGES)
    list(APPEND _compressed_pages ${_debian}/${_page}.1.gz)
    list(APPEND _compress_pages
      COMMAND ${TILEGRID_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/man/${_page}.1 > ${_debian}/${_page}.1.gz)
  endforeach()
  list(TRANSFORM TILEGRID_MANUAL_PAGES PREPEND man/ OUTPUT_VARIABLE _page_sources)
  list(TRANSFORM _page_sources APPEND .1)
  add_custom_command(OUTPUT ${_debian}/changelog.gz ${_compressed_pages}
    COMMAND ${TILEGRID_GZIP} -9 -n -c ${_debian}/changelog > ${_debian}/changelog.gz
    ${_compress_pages}
    DEPENDS ${_debian}/changelog ${_page_sources}
    COMMENT "Compressing the Debian package's changelog and manual pages"
    VERBATIM)
  add_custom_target(tilegrid_debian_files ALL
    DEPENDS ${_debian}/changelog.gz ${_compressed_pages})

  install(FILES ${_debian}/copyright ${_debian}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES ${_compressed_pages}
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT debian EXCLUDE_FROM_ALL)
  set(TILEGRID_HAVE_DEBIAN_FILES ON)
endif()

# The folders that an installation creates take their permissions from the
# umask, which CMake's own setting above does not override. In CPack's
# staging folder, where every folder is the package's own, they get a
# package's permissions whatever the umask, so that a .deb made under umask
# 002 passes lintian and two builds under different umasks are the same.
# It runs after the last file of a package; in the .deb the Debian component
# comes last.
set(_fix_staging_folders "
  set(_staging \"${PROJECT_BINARY_DIR}/_CPack_Packages/\")
  string(FIND \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\" \"\${_staging}\" _at)
  if(_at EQUAL 0)
    file(GLOB_RECURSE _entries LIST_DIRECTORIES true \"\${_staging}*\")
    set(_folders)
    foreach(_entry IN LISTS _entries)
      if(IS_DIRECTORY \"\${_entry}\" AND NOT IS_SYMLINK \"\${_entry}\")
        list(APPEND _folders \"\${_entry}\")
      endif()
    endforeach()
    if(_folders)
      execute_process(COMMAND chmod 755 \${_folders} RESULT_VARIABLE _status)
      if(NOT _status EQUAL 0)
        message(FATAL_ERROR \"Cannot set the permissions of the package's folders\")
      endif()
    endif()
  endif()
")
if(CMAKE_HOST_UNIX)
  install(CODE "${_fix_staging_folders}")
  if(TILEGRID_HAVE_DEBIAN_FILES)
    install(CODE "${_fix_staging_folders}" COMPONENT debian EXCLUDE_FROM_ALL)
  endif()
endif()
