# The tests' temporary folder of one ctest run (TMPDIR, set by
# zov_test_run --tmpdir): emptied before the tests run, and afterwards anything
# left there fails the run, because the test that made it did not clean up.
# Preparing also removes the folders of runs whose ctest is gone, and the
# premature-exit files (exit-<pid>, beside the runs) of launchers that are
# gone.
#   zov_test_run --tmpdir cmake -DMODE=prepare|check -P temp_folder_check.cmake
set(DIR "$ENV{TMPDIR}")
if(NOT DIR MATCHES "/run-[0-9]+$")
  message(FATAL_ERROR "Not a run's temporary folder: '${DIR}'")
endif()
if(MODE STREQUAL "prepare")
  get_filename_component(base "${DIR}" DIRECTORY)
  file(GLOB runs LIST_DIRECTORIES true "${base}/run-*")
  foreach(run IN LISTS runs)
    string(REGEX REPLACE ".*/run-" "" pid "${run}")
    if(NOT run STREQUAL DIR AND pid MATCHES "^[0-9]+$" AND NOT EXISTS "/proc/${pid}")
      file(REMOVE_RECURSE "${run}")
    endif()
  endforeach()
  file(GLOB exits "${base}/exit-*")
  foreach(exit IN LISTS exits)
    string(REGEX REPLACE ".*/exit-" "" pid "${exit}")
    if(pid MATCHES "^[0-9]+$" AND NOT EXISTS "/proc/${pid}")
      file(REMOVE "${exit}")
    endif()
  endforeach()
  file(REMOVE_RECURSE "${DIR}")
  file(MAKE_DIRECTORY "${DIR}")
  return()
endif()
file(GLOB left LIST_DIRECTORIES true RELATIVE "${DIR}" "${DIR}/*")
file(REMOVE_RECURSE "${DIR}")
if(left)
  list(JOIN left ", " names)
  message(FATAL_ERROR "Tests left these in their temporary folder: ${names}")
endif()
