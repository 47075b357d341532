# Fails when docs/manual.md is not what mandoc makes of the manual page, so
# that the manual's facts stay written once, in man/tilegrid.1. Run by ctest
# as: cmake -DSOURCE=<folder> -DMANDOC=<mandoc> -P <this>.
cmake_minimum_required(VERSION 3.18)

execute_process(COMMAND ${MANDOC} -T markdown ${SOURCE}/man/tilegrid.1
  OUTPUT_VARIABLE rendered RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "mandoc cannot render man/tilegrid.1")
endif()
file(READ ${SOURCE}/docs/manual.md committed)
if(NOT rendered STREQUAL committed)
  message(FATAL_ERROR "docs/manual.md is not the rendering of man/tilegrid.1: "
    "make it again with cmake --build <build folder> --target manual")
endif()
