# A CTest test for each GoogleTest suite of a test program, rather than one
# for each test: a test program starts in some 0.1 s (its tables of cases are
# built as it starts), which a process for each of some 400 tests would pay
# 400 times over. The suites are listed when CTest runs, so the list follows
# the program as it is built. Each suite runs with `--gtest_filter=Suite.*`
# and is named after it; a failure's output names the test that failed.
#
#   add_gtest_suites(TARGET [LABELS label...] [TIMEOUT seconds])
function(add_gtest_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "LABELS")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  file(GENERATE OUTPUT ${script} CONTENT "
execute_process(COMMAND \"$<TARGET_FILE:${target}>\" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  add_test(${target}_listing \"$<TARGET_FILE:${target}>\" --gtest_list_tests)
  return()
endif()
string(REPLACE \"\\n\" \";\" lines \"\${listing}\")
foreach(line IN LISTS lines)
  if(line MATCHES \"^([^ #][^ ]*)\\\\.\")
    set(suite \${CMAKE_MATCH_1})
    add_test(\${suite} \"$<TARGET_FILE:${target}>\" --gtest_filter=\${suite}.*)
    set_tests_properties(\${suite} PROPERTIES TIMEOUT ${arg_TIMEOUT} LABELS \"${arg_LABELS}\")
  endif()
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
