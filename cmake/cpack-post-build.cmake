# Run by CPack (3.19 and later) once it has made the packages, before it
# copies them out and sums them. A .deb is an ar archive whose member headers
# carry the modes of the files CPack made the members from, and those follow
# the umask; here they are set to rw-r--r--, so that the package's bytes do
# not depend on the umask of the build.

foreach(_package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT _package MATCHES "\\.deb$")
    continue()
  endif()
  file(READ "${_package}" _magic LIMIT 8)
  if(NOT _magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${_package} is not an ar archive")
  endif()
  set(_mode "${CPACK_TOPLEVEL_DIRECTORY}/ar-member-mode")
  file(WRITE "${_mode}" "100644  ")
  file(SIZE "${_package}" _size)
  # Each member: a 60-byte header (name 16, time 12, owner 6, group 6, mode 8,
  # size 10, end 2), then its data, padded to an even length.
  set(_offset 8)
  while(_offset LESS _size)
    file(READ "${_package}" _header OFFSET ${_offset} LIMIT 60)
    string(SUBSTRING "${_header}" 48 10 _member_size)
    string(STRIP "${_member_size}" _member_size)
    if(NOT _member_size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${_package}: no member header at byte ${_offset}")
    endif()
    math(EXPR _mode_at "${_offset} + 40")
    execute_process(COMMAND dd "of=${_package}" bs=1 seek=${_mode_at} conv=notrunc
      INPUT_FILE "${_mode}" RESULT_VARIABLE _status OUTPUT_QUIET ERROR_QUIET)
    if(NOT _status EQUAL 0)
      message(FATAL_ERROR "${_package}: cannot set the mode of the member at byte ${_offset}")
    endif()
    math(EXPR _offset "${_offset} + 60 + ${_member_size} + ${_member_size} % 2")
  endwhile()
endforeach()
