# Release public keys compiled into the updater. Each key is a file as
# `minisign -G` writes it; the files are read when the build is configured
# and their text is compiled in, so nothing read at run time can add or
# change a key.

# The key id of a minisign public key's base64 line, as minisign prints it
# (the 64-bit little-endian number after "Ed", uppercase hexadecimal, no
# leading zeros), so that the configure output says which keys are built in.
function(tamsa_minisign_key_id out_var base64)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  set(digits "0123456789ABCDEF")
  # The first 16 characters are the first 12 bytes: "Ed", the key id, two more.
  set(bytes "")
  foreach(group RANGE 0 3)
    set(value 0)
    foreach(i RANGE 0 3)
      math(EXPR at "${group} * 4 + ${i}")
      string(SUBSTRING "${base64}" ${at} 1 char)
      string(FIND "${alphabet}" "${char}" index)
      math(EXPR value "(${value} << 6) | ${index}")
    endforeach()
    foreach(shift 16 8 0)
      math(EXPR byte "(${value} >> ${shift}) & 255")
      list(APPEND bytes ${byte})
    endforeach()
  endforeach()
  set(text "")
  foreach(i RANGE 9 2 -1)
    list(GET bytes ${i} byte)
    math(EXPR high "${byte} >> 4")
    math(EXPR low "${byte} & 15")
    string(SUBSTRING "${digits}" ${high} 1 high)
    string(SUBSTRING "${digits}" ${low} 1 low)
    string(APPEND text "${high}${low}")
  endforeach()
  string(REGEX REPLACE "^0+" "" text "${text}")
  if(text STREQUAL "")
    set(text 0)
  endif()
  set(${out_var} ${text} PARENT_SCOPE)
endfunction()

# Writes a C++ source that defines compiled_release_key_texts() with the
# texts of the named key files (relative names from the source root) and
# stores its path in out_var.
function(tamsa_release_keys_source out_var name)
  set(entries "")
  set(compiled "")
  foreach(key_file ${ARGN})
    if(NOT IS_ABSOLUTE ${key_file})
      set(key_file ${CMAKE_SOURCE_DIR}/${key_file})
    endif()
    if(NOT EXISTS ${key_file})
      message(FATAL_ERROR "release key ${key_file} does not exist")
    endif()
    file(STRINGS ${key_file} key_lines)
    list(LENGTH key_lines key_line_count)
    list(GET key_lines -1 key_base64)
    # 42 bytes ("Ed", key id, Ed25519 key) are 56 base64 characters, the
    # first two bytes always encode as "RW".
    if(key_line_count GREATER 2 OR NOT key_base64 MATCHES "^RW[A-Za-z0-9+/]+$")
      message(FATAL_ERROR "release key ${key_file} is not a minisign public key")
    endif()
    string(LENGTH ${key_base64} key_length)
    if(NOT key_length EQUAL 56)
      message(FATAL_ERROR "release key ${key_file} is not a minisign public key")
    endif()
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${key_file})
    string(APPEND entries "        \"${key_base64}\",\n")
    tamsa_minisign_key_id(key_id ${key_base64})
    list(APPEND compiled "${key_id} (${key_file})")
  endforeach()
  # Which keys a build carries, by the ids minisign prints for them.
  if(compiled)
    list(JOIN compiled ", " compiled)
    message(STATUS "Release keys compiled in (${name}): ${compiled}")
  else()
    message(STATUS "Release keys compiled in (${name}): none, no signature is checked")
  endif()
  set(source ${CMAKE_BINARY_DIR}/release_keys/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT
"// The release public keys this program was built with (generated).
#include <string_view>
#include <vector>

const std::vector<std::string_view>& compiled_release_key_texts() {
    static const std::vector<std::string_view> texts{
@entries@    };
    return texts;
}
" @ONLY)
  set(${out_var} ${source} PARENT_SCOPE)
endfunction()
