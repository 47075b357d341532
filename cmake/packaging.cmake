# The packages, made by CPack from the install rules: `cmake --build <dir>
# --target package`. On Linux a .deb and a .tar.gz, for Windows a .zip.
#
# A Debian package links the shared runtimes, as Debian's programs do, so
# that their security updates reach it and its Depends come from the program
# itself (dpkg-shlibdeps). A build with the static program makes the .tar.gz
# alone.
#
# Two builds of one commit give the same package bytes: CPack stamps every
# file with SOURCE_DATE_EPOCH, owns it by root and leaves the time out of
# the gzip header. Where SOURCE_DATE_EPOCH is not set, the time of the last
# commit stands in for it (cmake/cpack-per-generator.cmake).

set(CPACK_PACKAGE_NAME tilegrid)
set(CPACK_PACKAGE_VENDOR "the tilegrid authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_GENERATOR TGZ)
endif()

# An archive holds what `cmake --install` installs; the .deb holds the
# install components of cmake/install.cmake that Debian expects, all in one
# package.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_TILEGRID_DEBIAN_COMPONENTS program docs debian)
set(CPACK_TILEGRID_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-per-generator.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack-post-build.cmake)

set(CPACK_DEBIAN_PACKAGE_NAME tilegrid)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS povray)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TILEGRID_PACKAGE_MAINTAINER}")
# The extended description; CPack puts the synopsis, the project's
# description, before it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "tilegrid reads a crystal description, a plain-text list of atoms with their
coordinates and element symbols followed by the two periods of the crystal's
cell, and writes a scene for the POV-Ray ray tracer: every atom a sphere,
gathered into one object whose copies are tiled on a grid of cell positions,
with a camera above the grid and six lights around it.
.
tilegrid-import makes such a crystal file from a CIF, the structure format
of the field: a slab of any surface (h k l), in the smallest rectangular
cell of that surface.")

if(NOT WIN32)
  find_program(TILEGRID_DPKG_SHLIBDEPS dpkg-shlibdeps DOC "dpkg-shlibdeps, which finds the .deb's dependencies")
  if(TILEGRID_LINKED_STATICALLY)
    message(STATUS "Packages: .tar.gz only; the .deb needs the shared runtimes (-DTILEGRID_STATIC=OFF)")
  elseif(NOT TILEGRID_HAVE_DEBIAN_FILES OR NOT TILEGRID_DPKG_SHLIBDEPS)
    message(STATUS "Packages: .tar.gz only; the .deb needs gzip and dpkg-shlibdeps (Debian: dpkg-dev)")
  else()
    list(APPEND CPACK_GENERATOR DEB)
  endif()
endif()

include(CPack)

# The Windows Installer package, beside the zip: `cmake --build <dir>
# --target msi` makes tilegrid-<version>-win32.msi from what `cmake
# --install` installs, with wixl and msibuild (Debian: wixl and msitools).
if(WIN32)
  find_program(TILEGRID_WIXL wixl DOC "wixl, which makes the Windows Installer package")
  find_program(TILEGRID_MSIBUILD msibuild DOC "msibuild, which adds the PATH entry to it")
  if(TILEGRID_WIXL AND TILEGRID_MSIBUILD AND TARGET tilegrid_manual)
    set(_msi ${PROJECT_BINARY_DIR}/${TILEGRID_WINDOWS_FOLDER}.msi)
    add_custom_target(msi
      COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBINARY_DIR=${PROJECT_BINARY_DIR}
              -DOUTPUT=${_msi} -DVERSION=${PROJECT_VERSION} -DCMAKE=${CMAKE_COMMAND}
              -DPUBLISHER=${CPACK_PACKAGE_VENDOR} -DSUMMARY=${PROJECT_DESCRIPTION}
              -DWIXL=${TILEGRID_WIXL} -DMSIBUILD=${TILEGRID_MSIBUILD} -DIMPORTER=${TILEGRID_HAVE_IMPORTER}
              -P ${PROJECT_SOURCE_DIR}/cmake/msi.cmake
      BYPRODUCTS ${_msi}
      COMMENT "Making ${TILEGRID_WINDOWS_FOLDER}.msi"
      VERBATIM)
    add_dependencies(msi tilegrid tilegrid_manual)
    if(TILEGRID_HAVE_IMPORTER)
      add_dependencies(msi tilegrid-import)
    endif()
  else()
    message(STATUS "Installer off: the msi target needs wixl, msibuild (Debian: wixl, msitools) and mandoc")
  endif()
endif()
