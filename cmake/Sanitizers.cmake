# Sanitizers for every target of the build, chosen by the preset: "address,undefined", "thread" or empty.
set(BLOCKPAGE_SANITIZE "" CACHE STRING "Sanitizers for all targets (-fsanitize= list), empty for none")

if(BLOCKPAGE_SANITIZE)
  if(CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "BLOCKPAGE_SANITIZE is for native builds only")
  endif()
  add_compile_options(-fsanitize=${BLOCKPAGE_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${BLOCKPAGE_SANITIZE})
endif()

# Run-time options of the sanitizers for test processes; a report always fails the test.
set(BLOCKPAGE_SANITIZER_TEST_ENV "")
if(BLOCKPAGE_SANITIZE MATCHES "address")
  list(APPEND BLOCKPAGE_SANITIZER_TEST_ENV
    "ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1")
endif()
if(BLOCKPAGE_SANITIZE MATCHES "undefined")
  list(APPEND BLOCKPAGE_SANITIZER_TEST_ENV "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()
if(BLOCKPAGE_SANITIZE MATCHES "thread")
  list(APPEND BLOCKPAGE_SANITIZER_TEST_ENV
    "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan_suppressions.txt"
    # The script tests leave out their floods judged against an interval or the stop time (server_harness.py).
    "BLOCKPAGE_SANITIZER=thread")
endif()
