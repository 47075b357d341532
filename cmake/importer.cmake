# tilegrid-import, which makes a crystal file from a CIF. It reads the CIF
# with gemmi, the crystallography library, which is headers alone and parses
# with PEGTL and formats with stb_sprintf (Debian: gemmi-dev, tao-pegtl-dev
# and libstb-dev). Without them tilegrid still builds, and only the importer
# is left out.
option(TILEGRID_IMPORTER "Build tilegrid-import where gemmi's headers are found" ON)
set(TILEGRID_HAVE_IMPORTER OFF)
if(TILEGRID_IMPORTER)
  find_path(TILEGRID_GEMMI_INCLUDE gemmi/smcif.hpp DOC "The folder that holds gemmi/")
  find_path(TILEGRID_PEGTL_INCLUDE tao/pegtl.hpp DOC "The folder that holds tao/pegtl.hpp")
  find_path(TILEGRID_STB_INCLUDE stb/stb_sprintf.h DOC "The folder that holds stb/stb_sprintf.h")
  set(_importer_includes ${TILEGRID_GEMMI_INCLUDE} ${TILEGRID_PEGTL_INCLUDE} ${TILEGRID_STB_INCLUDE})
  if(CMAKE_CROSSCOMPILING AND NOT (TILEGRID_GEMMI_INCLUDE AND TILEGRID_PEGTL_INCLUDE AND TILEGRID_STB_INCLUDE))
    # Headers alone are the same for every target, so the build machine's
    # serve; but not its whole include folder, whose C library is not the
    # target's. A folder of the build's own holds links to just these.
    find_path(TILEGRID_HOST_GEMMI_INCLUDE gemmi/smcif.hpp NO_CMAKE_FIND_ROOT_PATH)
    find_path(TILEGRID_HOST_PEGTL_INCLUDE tao/pegtl.hpp NO_CMAKE_FIND_ROOT_PATH)
    find_path(TILEGRID_HOST_STB_INCLUDE stb/stb_sprintf.h NO_CMAKE_FIND_ROOT_PATH)
    if(TILEGRID_HOST_GEMMI_INCLUDE AND TILEGRID_HOST_PEGTL_INCLUDE AND TILEGRID_HOST_STB_INCLUDE)
      set(_headers ${PROJECT_BINARY_DIR}/importer-headers)
      file(MAKE_DIRECTORY ${_headers})
      file(CREATE_LINK ${TILEGRID_HOST_GEMMI_INCLUDE}/gemmi ${_headers}/gemmi SYMBOLIC)
      file(CREATE_LINK ${TILEGRID_HOST_PEGTL_INCLUDE}/tao ${_headers}/tao SYMBOLIC)
      file(CREATE_LINK ${TILEGRID_HOST_STB_INCLUDE}/stb ${_headers}/stb SYMBOLIC)
      set(TILEGRID_GEMMI_INCLUDE ${_headers})
      set(TILEGRID_PEGTL_INCLUDE ${_headers})
      set(TILEGRID_STB_INCLUDE ${_headers})
      set(_importer_includes ${_headers})
    endif()
  endif()
  # The importer reads the atom sites itself and hands gemmi's parsers of
  # operations and symbols only text it has checked; it is tested with
  # Debian 12's gemmi 0.5.7, and an older one is left out.
  if(TILEGRID_GEMMI_INCLUDE AND EXISTS ${TILEGRID_GEMMI_INCLUDE}/gemmi/version.hpp)
    file(STRINGS ${TILEGRID_GEMMI_INCLUDE}/gemmi/version.hpp _gemmi_version_line REGEX "define GEMMI_VERSION ")
    string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" TILEGRID_GEMMI_VERSION "${_gemmi_version_line}")
    if(TILEGRID_GEMMI_VERSION VERSION_LESS 0.5.7)
      message(STATUS "tilegrid-import left out: gemmi ${TILEGRID_GEMMI_VERSION} is older than 0.5.7")
      set(TILEGRID_GEMMI_INCLUDE "")
    endif()
  endif()
  if(TILEGRID_GEMMI_INCLUDE AND TILEGRID_PEGTL_INCLUDE AND TILEGRID_STB_INCLUDE)
    set(TILEGRID_HAVE_IMPORTER ON)
  else()
    message(STATUS "tilegrid-import left out: gemmi's headers not found (Debian: gemmi-dev tao-pegtl-dev libstb-dev)")
  endif()
endif()

if(TILEGRID_HAVE_IMPORTER)
  add_library(tilegrid_import_core STATIC
    importer/cif_reading.cpp
    importer/crystal_lattice.cpp
    importer/crystal_file_text.cpp
    importer/import_options.cpp
    importer/import_run.cpp
    importer/surface_slab.cpp
  )
  list(REMOVE_DUPLICATES _importer_includes)
  target_include_directories(tilegrid_import_core SYSTEM PUBLIC ${_importer_includes})
  target_link_libraries(tilegrid_import_core PUBLIC tilegrid_core)
  # Debian's gemmi warns, by #warning, that it uses the system's stb_sprintf
  # rather than its own copy; the importer formats no number with it.
  target_compile_options(tilegrid_import_core PRIVATE -Wno-cpp)
  target_compile_definitions(tilegrid_import_core PRIVATE TILEGRID_VERSION="${PROJECT_VERSION}")
  # On 32-bit x86 the compiler would do double arithmetic on the x87 unit,
  # whose wider registers round otherwise than every other target does; SSE2
  # arithmetic (every x86 processor since 2003 has it) gives the 32-bit
  # Windows importer the same crystal file as the others.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
    target_compile_options(tilegrid_import_core PRIVATE -msse2 -mfpmath=sse)
  endif()

  if(WIN32)
    add_executable(tilegrid-import importer/main_win32.cpp)
  else()
    add_executable(tilegrid-import importer/main.cpp)
  endif()
  target_link_libraries(tilegrid-import PRIVATE tilegrid_import_core)
  # Linked as tilegrid is, for the same reasons.
  if(TILEGRID_LINKED_STATICALLY)
    target_link_options(tilegrid-import PRIVATE -static)
  endif()
  if(MINGW)
    target_link_options(tilegrid-import PRIVATE
      -municode -static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp)
  endif()
endif()
