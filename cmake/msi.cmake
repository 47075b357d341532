# Makes the Windows Installer package of the build in BINARY_DIR from what
# `cmake --install` installs: run as `cmake -P` by the msi target
# (cmake/packaging.cmake) with SOURCE_DIR, BINARY_DIR, OUTPUT, VERSION,
# PUBLISHER, SUMMARY, CMAKE, WIXL and MSIBUILD set.
#
# wixl builds the package from packaging/windows/tilegrid.wxs.in; msibuild
# then adds what wixl cannot: the install folder at the end of the system
# PATH, taken out again on uninstall.
#
# Two builds of one commit give the same bytes: the product code is made
# from the version, so that the same version installed again is a repair;
# the package code from the version and the files, so that other files make
# another package. wixl 0.101 knows no SOURCE_DATE_EPOCH: it stamps the
# package with the clock and sets a random package code. So msibuild sets
# the package code afterwards, and both run under faketime (Debian:
# faketime), with the clock standing at SOURCE_DATE_EPOCH, or at the time of
# the last commit where it is not set. Without faketime the package's two
# summary times are the time of the build, and only they differ.

foreach(_variable SOURCE_DIR BINARY_DIR OUTPUT VERSION PUBLISHER SUMMARY CMAKE WIXL MSIBUILD IMPORTER)
  if(NOT DEFINED ${_variable})
    message(FATAL_ERROR "msi.cmake needs ${_variable}")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    list(JOIN ARGN " " _command)
    message(FATAL_ERROR "Making the installer failed: ${_command}")
  endif()
endfunction()

set(_epoch "$ENV{SOURCE_DATE_EPOCH}")
if(_epoch STREQUAL "")
  find_program(_git git)
  if(_git)
    execute_process(COMMAND ${_git} log -1 --format=%ct WORKING_DIRECTORY ${SOURCE_DIR}
      OUTPUT_VARIABLE _epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()
# Stripping stamps the program with SOURCE_DATE_EPOCH, as it does in the zip.
if(_epoch MATCHES "^[0-9]+$")
  set(ENV{SOURCE_DATE_EPOCH} ${_epoch})
endif()

# wixl finds the files beside the source it reads: staging/ in _work.
set(_work ${BINARY_DIR}/msi)
set(_staging ${_work}/staging)
file(REMOVE_RECURSE ${_staging})
run(${CMAKE} --install ${BINARY_DIR} --prefix ${_staging} --strip)

set(_upgrade_code 6E3C2B1F-8A4D-4F0B-9C51-2D7A0E9B4C63)
set(_files tilegrid.exe tilegrid.html README.txt LICENSE.txt silicide.cry)
# tilegrid-import, where the build has it, with its manual, the example
# CIFs and the licences of the libraries it holds. Each file is a component
# of its own, whose GUID never changes.
set(TILEGRID_MSI_IMPORTER_COMPONENTS "")
set(TILEGRID_MSI_IMPORTER_REFERENCES "")
if(IMPORTER)
  foreach(_entry
      "ImportProgram 3C5E8A17-92B4-4D6F-A1E0-7B2D94C63F58 tilegrid-import.exe"
      "ImportManual 8D14F6B2-5A73-4C09-9E2B-61F0A8D735C4 tilegrid-import.html"
      "ExampleSilicon A6F3092D-7C1B-4E85-B4D6-2E9A51C07F83 si.cif"
      "ExampleQuartz 1E7B5C40-D9A2-4F36-8B51-C04D6E29A7F5 quartz.cif"
      "ThirdPartyLicences F29A7D63-0B4E-4C18-A5F7-93E6B1C82D40 THIRD-PARTY-LICENCES.txt")
    separate_arguments(_entry)
    list(GET _entry 0 _id)
    list(GET _entry 1 _guid)
    list(GET _entry 2 _file)
    list(APPEND _files ${_file})
    string(APPEND TILEGRID_MSI_IMPORTER_COMPONENTS
      "          <Component Id=\"${_id}\" Guid=\"${_guid}\">\n"
      "            <File Id=\"${_file}\" Name=\"${_file}\" Source=\"staging/${_file}\" KeyPath=\"yes\"/>\n"
      "          </Component>\n")
    string(APPEND TILEGRID_MSI_IMPORTER_REFERENCES "      <ComponentRef Id=\"${_id}\"/>\n")
  endforeach()
endif()
set(_contents "${VERSION}")
foreach(_file IN LISTS _files)
  if(NOT EXISTS "${_staging}/${_file}")
    message(FATAL_ERROR "The installer needs ${_file}, which the installation lacks")
  endif()
  file(SHA256 "${_staging}/${_file}" _sum)
  string(APPEND _contents " ${_file} ${_sum}")
endforeach()
string(UUID TILEGRID_MSI_PRODUCT_CODE NAMESPACE ${_upgrade_code} NAME "product ${VERSION}" TYPE SHA1 UPPER)
string(UUID TILEGRID_MSI_PACKAGE_CODE NAMESPACE ${_upgrade_code} NAME "package ${_contents}" TYPE SHA1 UPPER)
set(TILEGRID_MSI_VERSION ${VERSION})
set(TILEGRID_MSI_PUBLISHER ${PUBLISHER})
set(TILEGRID_MSI_SUMMARY ${SUMMARY})
configure_file(${SOURCE_DIR}/packaging/windows/tilegrid.wxs.in ${_work}/tilegrid.wxs @ONLY)

# wixl and libmsi read the clock as local time.
set(ENV{TZ} UTC0)
set(_clock)
find_program(_faketime faketime)
if(_faketime AND _epoch MATCHES "^[0-9]+$")
  execute_process(COMMAND date -u -d @${_epoch} "+%Y-%m-%d %H:%M:%S"
    OUTPUT_VARIABLE _time OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _status)
  if(_status EQUAL 0)
    # A time without "@" stands still while the tools run.
    set(_clock ${_faketime} -f "${_time}")
    # The cabinet keeps each file's time.
    foreach(_file IN LISTS _files)
      run(touch -d @${_epoch} ${_staging}/${_file})
    endforeach()
  endif()
endif()

set(_built ${_work}/tilegrid.msi)
file(REMOVE ${_built})
run(${_clock} ${WIXL} --arch x86 -o ${_built} ${_work}/tilegrid.wxs)
run(${_clock} ${MSIBUILD} ${_built}
  -s "tilegrid ${VERSION}" "${PUBLISHER}" "Intel\;1033" "{${TILEGRID_MSI_PACKAGE_CODE}}")

# The Environment table: the system variable PATH ("*"), made if missing
# ("="), and our part of it removed with the component ("-"). The value
# "[INSTALLDIR];[~]" puts the folder before what PATH holds: uninstalling
# takes an entry out with the separator after it, so an entry at the end
# would leave a stray ";" behind. The folder holds no programs but
# tilegrid's own, so coming first hides nothing. The two actions run where Windows Installer's
# own sequence puts them.
string(JOIN "\n" _environment
  "Environment\tName\tValue\tComponent_"
  "s72\tl255\tL255\ts72"
  "Environment\tEnvironment"
  "PathEntry\t=-*PATH\t[INSTALLDIR];[~]\tProgram"
  "")
file(WRITE ${_work}/Environment.idt "${_environment}")
run(${_clock} ${MSIBUILD} ${_built} -i ${_work}/Environment.idt)
run(${_clock} ${MSIBUILD} ${_built}
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)")

file(RENAME ${_built} ${OUTPUT})
