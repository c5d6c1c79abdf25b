# cpp-httplib, the HTTP server of the tests and tools, as a library compiled
# once per build. Its single header is split where its authors mark the
# split (two border lines around the part that belongs in a .cc file): the
# declarations stay a header, the rest is compiled once without "inline".
# Each including file then parses about 1 900 lines instead of 8 500, and
# the sanitizers still see the whole server, built with the build's flags.

# Written only when changed, so a new configure rebuilds nothing.
function(tamsa_write_if_changed file content)
  if(EXISTS ${file})
    file(READ ${file} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${file} "${content}")
endfunction()

# tamsa_httplib_library(TARGET HEADER): TARGET is a static library made from
# HEADER; its users include <httplib.h> as before.
function(tamsa_httplib_library target header)
  set(out ${CMAKE_BINARY_DIR}/httplib_split)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  file(READ ${header} text)
  set(border "// ----------------------------------------------------------------------------")
  string(FIND "${text}" "${border}" first)
  string(FIND "${text}" "${border}" last REVERSE)
  if(first EQUAL -1 OR first EQUAL last)
    message(FATAL_ERROR "${header} has no part marked for a .cc file")
  endif()
  string(LENGTH "${border}" border_length)
  math(EXPR body_start "${first} + ${border_length}")
  math(EXPR body_length "${last} - ${body_start}")
  math(EXPR tail_start "${last} + ${border_length}")
  string(SUBSTRING "${text}" 0 ${first} head)
  string(SUBSTRING "${text}" ${body_start} ${body_length} body)
  string(SUBSTRING "${text}" ${tail_start} -1 tail)
  string(REPLACE "inline " "" body "${body}")
  tamsa_write_if_changed(${out}/httplib.h "${head}${tail}")
  tamsa_write_if_changed(${out}/httplib.cc
                         "#include \"httplib.h\"\n\nnamespace httplib {\n${body}\n} // namespace httplib\n")

  add_library(${target} STATIC ${out}/httplib.cc)
  target_include_directories(${target} SYSTEM BEFORE PUBLIC ${out})
  # Its authors' code: their warnings are not ours to fix. It serves the
  # tests' transfers, so it keeps the build's optimisation.
  target_compile_options(${target} PRIVATE -w)
  set_target_properties(${target} PROPERTIES TAMSA_OPTIMISED_IN_TESTS TRUE)
endfunction()
