# Read by CPack before it makes each package, with CPACK_GENERATOR naming the
# kind of package: chooses the install components of that kind and the time
# stamp of every file in it.

if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL ${CPACK_TILEGRID_DEBIAN_COMPONENTS})
endif()

# A zip file stores local times: UTC makes them the same wherever it is made.
if(CPACK_GENERATOR STREQUAL "ZIP")
  set(ENV{TZ} UTC0)
endif()

# CPack stamps every file with SOURCE_DATE_EPOCH when it is set. Without it,
# the time of the last commit keeps two builds of one commit identical;
# outside a git checkout the files keep their own times.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  find_program(_git git)
  if(_git)
    execute_process(COMMAND ${_git} log -1 --format=%ct
      WORKING_DIRECTORY ${CPACK_TILEGRID_SOURCE_DIR}
      OUTPUT_VARIABLE _commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _status ERROR_QUIET)
    if(_status EQUAL 0 AND _commit_time MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} ${_commit_time})
    endif()
  endif()
endif()
