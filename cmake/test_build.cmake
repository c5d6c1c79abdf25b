# Test programs are compiled for a quick build rather than for speed: they
# are built by every run of the suite (normal, sanitizers, Windows), their
# own code is not what is measured, and most of their compile time goes to
# optimising test bodies and to reading the same headers again. So the code
# under tests/ is compiled without optimisation (the updater's own code keeps
# the build type's, and so does the tests' HTTP server), and the test
# programs share a precompiled header of GoogleTest and the standard headers
# they use (one per set of options of their own: most share one). The files
# of one test program are compiled in batches of eight, each batch as one
# file, so that the program's own headers and the templates they use are
# read and made once a batch: names at file scope, anonymous namespaces
# included, must differ between the files of one program (a program whose
# files cannot meet sets the target property TAMSA_TEST_FILES_APART).
#   TAMSA_TEST_PCH=OFF builds them the plain way, each file on its own with
#   only its own includes (a check that no test file leans on the shared
#   header or on another file of its batch).
option(TAMSA_TEST_PCH "Share precompiled GoogleTest and standard headers between test programs" ON)
option(TAMSA_TEST_UNITY "Compile each test program's files in batches" ${TAMSA_TEST_PCH})

# No optimisation; line tables only, where the build type asks for debug
# information: enough for a backtrace into a test, at less cost than the whole.
# (The last -O on the command line wins; the build type's flags come first.)
set(tamsa_test_compile_options -O0 $<$<CONFIG:Debug,RelWithDebInfo>:-g1>)

set(tamsa_test_pch_headers
    <gtest/gtest.h> <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib>
    <cstring> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <random> <set> <sstream>
    <string> <string_view> <thread> <utility> <vector>)

# The targets defined in DIR and the folders below it.
function(tamsa_targets_below dir out_var)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    tamsa_targets_below(${subdir} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out_var} ${targets} PARENT_SCOPE)
endfunction()

# True when TARGET links GoogleTest itself.
function(tamsa_links_googletest target out_var)
  get_target_property(libraries ${target} LINK_LIBRARIES)
  set(found FALSE)
  if(libraries)
    foreach(library ${libraries})
      if(library MATCHES "^GTest::")
        set(found TRUE)
      endif()
    endforeach()
  endif()
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()

# The shared precompiled header for test programs compiled with OPTIONS of
# their own (none, or such as a system header's macros undone): one per set
# of options, since a header precompiled under other macros is not used.
function(tamsa_test_pch_for options out_var)
  string(MD5 key "${options}")
  string(SUBSTRING ${key} 0 8 key)
  set(pch tamsa_test_pch_${key})
  if(NOT TARGET ${pch})
    set(source ${CMAKE_BINARY_DIR}/${pch}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// A precompiled header's own file.\n")
    add_library(${pch} STATIC ${source})
    target_link_libraries(${pch} PRIVATE GTest::gtest)
    target_compile_options(${pch} PRIVATE ${options} ${tamsa_test_compile_options})
    target_precompile_headers(${pch} PRIVATE ${tamsa_test_pch_headers})
  endif()
  set(${out_var} ${pch} PARENT_SCOPE)
endfunction()

# Applies the quick build to every compiled target defined under DIR.
function(tamsa_quick_test_build dir)
  tamsa_targets_below(${dir} targets)
  set(compiled_types EXECUTABLE STATIC_LIBRARY OBJECT_LIBRARY SHARED_LIBRARY MODULE_LIBRARY)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(keep_optimised ${target} TAMSA_OPTIMISED_IN_TESTS)
    if(NOT type IN_LIST compiled_types OR keep_optimised)
      continue()
    endif()
    # The target's options beyond those of its folder.
    get_target_property(own_options ${target} COMPILE_OPTIONS)
    get_target_property(target_dir ${target} SOURCE_DIR)
    get_property(folder_options DIRECTORY ${target_dir} PROPERTY COMPILE_OPTIONS)
    if(NOT own_options)
      set(own_options "")
    endif()
    if(folder_options)
      list(REMOVE_ITEM own_options ${folder_options})
    endif()
    target_compile_options(${target} PRIVATE ${tamsa_test_compile_options})
    get_target_property(files_apart ${target} TAMSA_TEST_FILES_APART)
    if(TAMSA_TEST_UNITY AND NOT files_apart)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()
    tamsa_links_googletest(${target} uses_googletest)
    if(TAMSA_TEST_PCH AND uses_googletest)
      tamsa_test_pch_for("${own_options}" pch)
      target_precompile_headers(${target} REUSE_FROM ${pch})
    endif()
  endforeach()
endfunction()
