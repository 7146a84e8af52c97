# Included by ctest as it starts (a test include file of the build tree): each
# test the engine's test program lists, registered to run alone, with
# `engine_tests_program`, `engine_tests_arguments` and `engine_tests_properties`
# set by the file that includes this one.
#
# GoogleTest's own discovery for CMake gives every test a pattern that counts
# it skipped where its output holds a line in GoogleTest's skip form, and
# ctest adds, never replaces, such patterns; so a failed test that printed
# such a line (tests tell so the cases they could not make) was counted
# skipped. Here a test is what its program's status says: the arguments have
# the program end with a status of its own where it skipped, and the
# properties count that status a skip.

if(NOT EXISTS "${engine_tests_program}")
  # Not built: one test, whose run fails naming the missing program.
  add_test(tavrolin_tests_NOT_BUILT "${engine_tests_program}")
  return()
endif()

execute_process(COMMAND "${engine_tests_program}" --gtest_list_tests
                OUTPUT_VARIABLE engine_tests_listed ERROR_VARIABLE engine_tests_said
                RESULT_VARIABLE engine_tests_status TIMEOUT 120)
if(NOT engine_tests_status EQUAL 0)
  message(FATAL_ERROR "${engine_tests_program} --gtest_list_tests ended with ${engine_tests_status}:\n"
                      "${engine_tests_listed}${engine_tests_said}")
endif()

# A suite's line starts at the margin and ends its name with a dot; its tests'
# lines follow, indented; either may end with a comment of GoogleTest's
# (`# GetParam() = ...`), which names a value, not the test.
string(REPLACE ";" "\\;" engine_tests_listed "${engine_tests_listed}")
string(REPLACE "\n" ";" engine_tests_lines "${engine_tests_listed}")
# The tests that run longest, given what ctest takes for their cost, so that
# it starts them first: a tree ctest has not yet timed (a fresh clone's, as
# CI's) has every test's cost nil, and ctest then starts them in the order
# they are registered, where these come late; each started last runs on alone
# while the other workers idle. A pattern, then its seconds, as runs of `make
# test` timed them (most others take well under a second). ctest's own times
# replace these in a tree it has timed.
set(engine_tests_costs
    "^EachFileSystem/ADiskCopiedAfterAKillAtAnyCall\\." 15
    "^Seeds/KernelConformance\\.StepByStep/" 35
    "^EachFileSystem/AWriterKilledAtAnyCall\\." 5)
set(engine_tests_costed "")
set(engine_tests_suite "")
foreach(engine_tests_line IN LISTS engine_tests_lines)
  if(engine_tests_line MATCHES "^([^ #][^ ]*\\.)( |$)")
    set(engine_tests_suite "${CMAKE_MATCH_1}")
  elseif(engine_tests_line MATCHES "^  ([^ #]+)( |$)" AND NOT engine_tests_suite STREQUAL "")
    set(engine_tests_name "${engine_tests_suite}${CMAKE_MATCH_1}")
    add_test("${engine_tests_name}" "${engine_tests_program}" "--gtest_filter=${engine_tests_name}"
             --gtest_also_run_disabled_tests ${engine_tests_arguments})
    set_tests_properties("${engine_tests_name}" PROPERTIES ${engine_tests_properties})
    set(engine_tests_cost_patterns ${engine_tests_costs})
    while(engine_tests_cost_patterns)
      list(POP_FRONT engine_tests_cost_patterns engine_tests_pattern engine_tests_cost)
      if(engine_tests_name MATCHES "${engine_tests_pattern}")
        set_tests_properties("${engine_tests_name}" PROPERTIES COST ${engine_tests_cost})
        list(APPEND engine_tests_costed "${engine_tests_pattern}")
        break()
      endif()
    endwhile()
    if(engine_tests_name MATCHES "(^|[./])DISABLED_")
      set_tests_properties("${engine_tests_name}" PROPERTIES DISABLED TRUE)
    endif()
  endif()
endforeach()

# A pattern that names no test any more (a suite renamed) would leave its
# tests to start last again, unseen.
set(engine_tests_cost_patterns ${engine_tests_costs})
while(engine_tests_cost_patterns)
  list(POP_FRONT engine_tests_cost_patterns engine_tests_pattern engine_tests_cost)
  if(NOT engine_tests_pattern IN_LIST engine_tests_costed)
    message(FATAL_ERROR "cmake/engine_tests.cmake gives a cost to the tests matching ${engine_tests_pattern}, "
                        "and ${engine_tests_program} lists none")
  endif()
endwhile()
