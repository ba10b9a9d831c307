# The tests' temporary folder (TMPDIR of every test): emptied before the
# tests run, and afterwards anything left there fails the run, because the
# test that made it did not clean up.
#   cmake -DDIR=<folder> -DMODE=prepare|check -P temp_folder_check.cmake
if(MODE STREQUAL "prepare")
  file(REMOVE_RECURSE "${DIR}")
  file(MAKE_DIRECTORY "${DIR}")
  return()
endif()
file(GLOB left LIST_DIRECTORIES true RELATIVE "${DIR}" "${DIR}/*")
if(left)
  list(JOIN left ", " names)
  file(REMOVE_RECURSE "${DIR}")
  file(MAKE_DIRECTORY "${DIR}")
  message(FATAL_ERROR "Tests left these in their temporary folder: ${names}")
endif()
