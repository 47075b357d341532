# Fails when the README, the development guide or the manual names a
# version of tilegrid other than VERSION, the one that the program prints
# and the packages carry (a package file name such as tilegrid_1.0_amd64.deb,
# say). Run by ctest as: cmake -DSOURCE=<folder> -DVERSION=<x.y> -P <this>.
cmake_minimum_required(VERSION 3.18)

foreach(document README.md docs/DEVELOPMENT.md man/tilegrid.1 man/tilegrid-import.1)
  file(READ "${SOURCE}/${document}" text)
  string(REGEX MATCHALL "tilegrid([-_ ]|\\\\-)[0-9]+\\.[0-9.]*[0-9]" named "${text}")
  foreach(name IN LISTS named)
    string(REGEX REPLACE "^tilegrid([-_ ]|\\\\-)" "" version "${name}")
    if(NOT version STREQUAL VERSION)
      message(FATAL_ERROR "${document} names version ${version} (\"${name}\"), not ${VERSION}")
    endif()
  endforeach()
endforeach()
