# Fails when a manual's Markdown (docs/manual.md for man/tilegrid.1) is not
# what mandoc makes of its page, so that the manual's facts stay written
# once, in the page. Run by ctest as: cmake -DSOURCE=<folder>
# -DMANDOC=<mandoc> -DPAGE=man/<program>.1 -DMARKDOWN=docs/<file>.md -P <this>.
cmake_minimum_required(VERSION 3.18)

execute_process(COMMAND ${MANDOC} -T markdown ${SOURCE}/${PAGE}
  OUTPUT_VARIABLE rendered RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "mandoc cannot render ${PAGE}")
endif()
file(READ ${SOURCE}/${MARKDOWN} committed)
if(NOT rendered STREQUAL committed)
  message(FATAL_ERROR "${MARKDOWN} is not the rendering of ${PAGE}: "
    "make it again with cmake --build <build folder> --target manual")
endif()
