# Prints why each skipped test was skipped, after ctest's own summary, which
# names skipped tests without a word of their output. Run by ctest once the
# tests are done (CTestCustom.cmake in the build folder, made from
# tests/CTestCustom.cmake.in), with LOG naming ctest's log of the run.
#
# A GoogleTest skip writes "<file>:<line>: Skipped", then the reason given
# to GTEST_SKIP(), then "[  SKIPPED ] <test>". A skip without a reason fails
# the run: a test that cannot run here has to say why.
cmake_minimum_required(VERSION 3.18)

# While this runs, ctest still holds the log of this run open under a
# temporary name beside LOG (LOG.tmp), which it renames to LOG when it is
# done; LOG itself may still be the log of the run before. The newest of
# them is this run's, and of two equally new ones the temporary one.
file(GLOB candidates "${LOG}.tmp*")
set(chosen "")
foreach(candidate IN LISTS LOG candidates)
  if(EXISTS "${candidate}" AND (chosen STREQUAL "" OR "${candidate}" IS_NEWER_THAN "${chosen}"))
    set(chosen "${candidate}")
  endif()
endforeach()
if(chosen STREQUAL "")
  return()
endif()
file(READ "${chosen}" log)

set(reasons "")
set(unexplained "")
while(TRUE)
  string(FIND "${log}" ": Skipped\n" at)
  if(at EQUAL -1)
    break()
  endif()
  math(EXPR at "${at} + 10")
  string(SUBSTRING "${log}" ${at} -1 log)
  string(FIND "${log}" "[  SKIPPED ] " end)
  if(end EQUAL -1)
    break()
  endif()
  string(SUBSTRING "${log}" 0 ${end} reason)
  math(EXPR end "${end} + 13")
  string(SUBSTRING "${log}" ${end} -1 log)
  string(FIND "${log}" "\n" line_end)
  string(SUBSTRING "${log}" 0 ${line_end} name)
  # "Suite.Test (4 ms)", or "Suite/Test/Case, where GetParam() = ... (4 ms)"
  string(REGEX REPLACE "(, where .*)? \\([0-9]+ ms\\)$" "" name "${name}")
  string(STRIP "${reason}" reason)
  string(REGEX REPLACE "[\r\n]+" " " reason "${reason}")
  if(reason STREQUAL "")
    string(APPEND unexplained "  ${name}\n")
  else()
    string(APPEND reasons "  ${name}: ${reason}\n")
  endif()
endwhile()

if(NOT reasons STREQUAL "")
  string(REGEX REPLACE "\n$" "" reasons "${reasons}")
  message("Why tests were skipped:\n${reasons}")
endif()
if(NOT unexplained STREQUAL "")
  message(FATAL_ERROR "Tests skipped without a reason; give GTEST_SKIP() one:\n${unexplained}")
endif()
