# qarvel_layer(NAME SOURCES file... [BELOW lib...] [PRIVATE lib...])
#
# The daemon is built as one static library per folder, stacked in floors:
# platform and common at the ground, then messages, log, config, queue,
# events, exec and rexx, control, core. A library links only the libraries
# below it (BELOW); PRIVATE names outside libraries that only its own code
# uses.
#
# Static archives alone would not keep a floor from calling upward: the
# final link of a program sees every archive. So each library also gets a
# floor check, a program linked from the whole library and only what it
# names BELOW; a call into a higher floor leaves an undefined reference and
# fails the build. QARVEL_FLOOR_CHECK=OFF leaves the checks out.
#
# The daemon's libraries are listed in the global property
# QARVEL_DAEMON_LIBRARIES, and qarvel_daemon links them all (for the tests
# and benchmarks, which may reach any floor).
#
# Built with clang, the daemon's libraries and the platform layer have their
# lock rules checked (platform/thread_annotations.h): a broken rule is an
# error.
option(QARVEL_FLOOR_CHECK "Check that each daemon library links with only the floors below it" ON)

add_library(qarvel_daemon INTERFACE)

function(qarvel_checked_locks target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety -Werror=thread-safety)
  endif()
endfunction()

function(qarvel_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;BELOW;PRIVATE" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_link_libraries(${name} PUBLIC ${L_BELOW} PRIVATE ${L_PRIVATE})
  qarvel_checked_locks(${name})
  target_link_libraries(qarvel_daemon INTERFACE ${name})
  set_property(GLOBAL APPEND PROPERTY QARVEL_DAEMON_LIBRARIES ${name})
  if(QARVEL_FLOOR_CHECK)
    add_executable(${name}_floor_check ${CMAKE_SOURCE_DIR}/cmake/floor_check.cpp)
    # Every member of the archive, then only the floors below it.
    target_link_options(${name}_floor_check PRIVATE
      -Wl,--whole-archive $<TARGET_FILE:${name}> -Wl,--no-whole-archive)
    target_link_libraries(${name}_floor_check PRIVATE ${L_BELOW} ${L_PRIVATE})
    add_dependencies(${name}_floor_check ${name})
    set_property(TARGET ${name}_floor_check APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${name}>)
    set_target_properties(${name}_floor_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/floor_checks)
  endif()
endfunction()
