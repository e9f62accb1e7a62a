# Keeps the stand-in peers apart from the product. Run as a script:
#   cmake -DPEERS_DIR=<tests/peers> -DSRC_DIR=<src> -DLINKS=<a|b|...> -DINCLUDES=<a|b|...>
#         -P checkstandalone.cmake
# It fails when
#   - a file under PEERS_DIR includes with quotes anything but a file of the stand-ins
#     (beside it or in PEERS_DIR), or includes anything that lies under SRC_DIR;
#   - the stand-ins' library links anything but Qt, OpenSSL, zlib and the thread library
#     (LINKS: its link libraries), or has SRC_DIR among its include directories.
# A peer that shared a header or a class with the product would pass a wire or
# element-name mistake on both sides at once.

foreach(var PEERS_DIR SRC_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "checkstandalone: ${var} is not set")
  endif()
endforeach()
get_filename_component(src_dir "${SRC_DIR}" REALPATH)

set(problems)

file(GLOB_RECURSE files "${PEERS_DIR}/*.h" "${PEERS_DIR}/*.cpp")
foreach(file ${files})
  get_filename_component(dir "${file}" DIRECTORY)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]*)[\">].*$" "\\1;\\2" parts "${line}")
    list(GET parts 0 kind)
    list(GET parts 1 name)
    if(EXISTS "${src_dir}/${name}")
      list(APPEND problems "${file}: includes the product's ${name}")
    elseif(kind STREQUAL "\"")
      get_filename_component(beside "${dir}/${name}" REALPATH)
      get_filename_component(inPeers "${PEERS_DIR}/${name}" REALPATH)
      if(NOT EXISTS "${beside}" AND NOT EXISTS "${inPeers}")
        list(APPEND problems "${file}: includes ${name}, which is not a file of the stand-ins")
      else()
        foreach(found "${beside}" "${inPeers}")
          if(EXISTS "${found}")
            string(FIND "${found}" "${src_dir}/" at)
            if(at EQUAL 0)
              list(APPEND problems "${file}: includes the product's ${name}")
            endif()
          endif()
        endforeach()
      endif()
    endif()
  endforeach()
endforeach()

string(REPLACE "|" ";" links "${LINKS}")
foreach(link ${links})
  string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
  if(NOT link MATCHES "^(Qt5::|OpenSSL::|ZLIB::|Threads::)")
    list(APPEND problems "kvz_testpeers links ${link}")
  endif()
endforeach()

string(REPLACE "|" ";" includes "${INCLUDES}")
foreach(dir ${includes})
  get_filename_component(real "${dir}" REALPATH)
  string(FIND "${real}/" "${src_dir}/" at)
  if(at EQUAL 0)
    list(APPEND problems "kvz_testpeers has the include directory ${dir}")
  endif()
endforeach()

list(REMOVE_DUPLICATES problems)
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "The stand-in peers must stand alone:\n  ${text}")
endif()
list(LENGTH files count)
message(STATUS "stand-ins stand alone (${count} files)")
