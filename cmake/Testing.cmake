# GoogleTest for both targets, and the two functions that register tests:
#
#   blockpage_add_test(NAME name SOURCES src... [LIBS lib...] [ENV VAR=value...] [PATH_ENV VAR=/unix/path...]
#                      [ARGS arg...] [NEEDS_MODULE] [TIMEOUT seconds] [LABELS label...] [WORKING_DIRECTORY dir])
#     A GoogleTest executable `name` (linked with gtest_main, the LIBS, blockpage_warnings and
#     blockpage_third_party), registered as ONE ctest test `name` that writes
#     ${CMAKE_BINARY_DIR}/test-results/<name>.xml. Cross builds run it under Wine.
#     PATH_ENV values are Unix paths; under Wine the program receives them as Z:\ paths.
#     NEEDS_MODULE: the test depends on the `blockpage` target and gets its file in BLOCKPAGE_MODULE
#     (a Z:\ path under Wine, usable with LoadLibraryW).
#
#   blockpage_add_script_test(NAME name COMMAND cmd arg... [ENV VAR=value...] [PATH_ENV VAR=/unix/path...]
#                             [DEPENDS target...] [NEEDS_MODULE] [TIMEOUT seconds] [LABELS label...]
#                             [WORKING_DIRECTORY dir])
#     A plain ctest test: passes when the command exits 0. A COMMAND naming an executable target of a
#     cross build runs under Wine (and PATH_ENV/BLOCKPAGE_MODULE become Z:\ paths); any other command
#     runs on the build machine with Unix paths. DEPENDS: targets whose files the command needs.
include_guard(GLOBAL)

enable_testing()

set(BLOCKPAGE_TEST_RESULTS_DIR ${CMAKE_BINARY_DIR}/test-results)
file(MAKE_DIRECTORY ${BLOCKPAGE_TEST_RESULTS_DIR})
set(BLOCKPAGE_TEST_TIMEOUT 300 CACHE STRING "Default time limit of one test executable, in seconds")

if(CMAKE_CROSSCOMPILING)
  set(BLOCKPAGE_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources built with the cross compiler")
  if(NOT EXISTS ${BLOCKPAGE_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${BLOCKPAGE_GTEST_SOURCE_DIR} (package googletest)")
  endif()
  # Static libraries with the static runtime; gtest's own Windows threading instead of winpthread.
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  function(_blockpage_add_googletest)
    set(BUILD_SHARED_LIBS OFF)
    add_subdirectory(${BLOCKPAGE_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL SYSTEM)
  endfunction()
  _blockpage_add_googletest()
  # The same target names as Debian's installed GoogleTest.
  foreach(lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()

# Wine must see test programs' paths as Windows paths.
if(CMAKE_CROSSCOMPILING AND WIN32)
  set(BLOCKPAGE_TESTS_UNDER_WINE TRUE)
else()
  set(BLOCKPAGE_TESTS_UNDER_WINE FALSE)
endif()

# Environment list of a test: ENV as given, PATH_ENV (and the module for NEEDS_MODULE) as paths.
function(_blockpage_test_environment out env path_env needs_module under_wine)
  set(result ${BLOCKPAGE_SANITIZER_TEST_ENV})
  set(path_vars "")
  if(needs_module)
    if(NOT TARGET blockpage)
      message(FATAL_ERROR "NEEDS_MODULE: there is no blockpage target in this build")
    endif()
    list(APPEND path_env "BLOCKPAGE_MODULE=$<TARGET_FILE:blockpage>")
  endif()
  foreach(entry IN LISTS env)
    # The module's file is a path whichever way it was passed.
    if(entry MATCHES "^BLOCKPAGE_MODULE=")
      list(APPEND path_env "${entry}")
    else()
      list(APPEND result "${entry}")
    endif()
  endforeach()
  foreach(entry IN LISTS path_env)
    if(NOT entry MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=")
      message(FATAL_ERROR "PATH_ENV entry is not VAR=path: ${entry}")
    endif()
    list(APPEND path_vars ${CMAKE_MATCH_1})
    list(APPEND result "${entry}")
  endforeach()
  if(under_wine AND path_vars)
    list(REMOVE_DUPLICATES path_vars)
    list(JOIN path_vars " " joined)
    list(APPEND result "BLOCKPAGE_WINE_PATH_VARS=${joined}")
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(blockpage_add_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "NEEDS_MODULE" "NAME;TIMEOUT;WORKING_DIRECTORY"
                        "SOURCES;LIBS;ENV;PATH_ENV;ARGS;LABELS")
  if(NOT DEFINED arg_NAME OR NOT DEFINED arg_SOURCES)
    message(FATAL_ERROR "blockpage_add_test needs NAME and SOURCES")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "blockpage_add_test(${arg_NAME}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()

  add_executable(${arg_NAME} ${arg_SOURCES})
  target_link_libraries(${arg_NAME} PRIVATE ${arg_LIBS} GTest::gtest_main GTest::gtest blockpage_warnings
                                            blockpage_third_party)
  if(arg_NEEDS_MODULE AND TARGET blockpage)
    add_dependencies(${arg_NAME} blockpage)
  endif()

  set(xml ${BLOCKPAGE_TEST_RESULTS_DIR}/${arg_NAME}.xml)
  if(BLOCKPAGE_TESTS_UNDER_WINE)
    set(xml "Z:${xml}")
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  add_test(NAME ${arg_NAME} COMMAND ${arg_NAME} --gtest_output=xml:${xml} ${arg_ARGS}
           WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})

  _blockpage_test_environment(environment "${arg_ENV}" "${arg_PATH_ENV}" "${arg_NEEDS_MODULE}"
                              "${BLOCKPAGE_TESTS_UNDER_WINE}")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT ${BLOCKPAGE_TEST_TIMEOUT})
  endif()
  set_tests_properties(${arg_NAME} PROPERTIES TIMEOUT ${arg_TIMEOUT} LABELS "gtest;${arg_LABELS}")
  if(environment)
    set_tests_properties(${arg_NAME} PROPERTIES ENVIRONMENT "${environment}")
  endif()
endfunction()

function(blockpage_add_script_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "NEEDS_MODULE" "NAME;TIMEOUT;WORKING_DIRECTORY"
                        "COMMAND;ENV;PATH_ENV;DEPENDS;LABELS")
  if(NOT DEFINED arg_NAME OR NOT DEFINED arg_COMMAND)
    message(FATAL_ERROR "blockpage_add_script_test needs NAME and COMMAND")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "blockpage_add_script_test(${arg_NAME}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  add_test(NAME ${arg_NAME} COMMAND ${arg_COMMAND} WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})

  # Paths become Windows paths only for a program that runs under Wine.
  list(GET arg_COMMAND 0 program)
  set(under_wine FALSE)
  if(BLOCKPAGE_TESTS_UNDER_WINE AND TARGET ${program})
    set(under_wine TRUE)
  endif()
  _blockpage_test_environment(environment "${arg_ENV}" "${arg_PATH_ENV}" "${arg_NEEDS_MODULE}" "${under_wine}")

  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT ${BLOCKPAGE_TEST_TIMEOUT})
  endif()
  set_tests_properties(${arg_NAME} PROPERTIES TIMEOUT ${arg_TIMEOUT} LABELS "script;${arg_LABELS}")
  if(environment)
    set_tests_properties(${arg_NAME} PROPERTIES ENVIRONMENT "${environment}")
  endif()
  # ctest does not build: a missing file of a needed target makes the test fail as not run.
  set(required "")
  foreach(dep IN LISTS arg_DEPENDS)
    list(APPEND required "$<TARGET_FILE:${dep}>")
  endforeach()
  if(arg_NEEDS_MODULE)
    list(APPEND required "$<TARGET_FILE:blockpage>")
  endif()
  if(required)
    set_tests_properties(${arg_NAME} PROPERTIES REQUIRED_FILES "${required}")
  endif()
endfunction()
