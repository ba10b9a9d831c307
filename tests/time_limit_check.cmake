# Runs time_limit_probe under zov_test_run with a limit of 1 s, hanging where
# HANG says (or failing its test: HANG=fails), and checks the exit status, the
# line that names what hung, and that every process the probe left is gone.
#   cmake -DRUN=<zov_test_run> -DPROBE=<time_limit_probe> -DHANG=<where>
#         -DNAMED=<what the line names, or empty> -DSTATUS=<exit status>
#         -DPIDS=<file> -P time_limit_check.cmake
file(REMOVE "${PIDS}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ZOV_TEST_TIME_LIMIT=1 ZOV_TIME_LIMIT_PROBE_HANG=${HANG}
          ZOV_TIME_LIMIT_PROBE_PIDS=${PIDS} ${RUN} ${PROBE}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out
  TIMEOUT 90)
message("${out}")
set(problems)
if(NOT status STREQUAL "${STATUS}")
  list(APPEND problems "exit status ${status}, not ${STATUS}")
endif()
string(REGEX MATCH "\\[  TIMEOUT \\] ([^\n]*) ran longer than 1 s" line "${out}")
if(NAMED AND NOT CMAKE_MATCH_1 STREQUAL NAMED)
  list(APPEND problems "no line names '${NAMED}'")
elseif(NOT NAMED AND line)
  list(APPEND problems "a limit was reported: ${line}")
endif()
if(EXISTS "${PIDS}")
  file(STRINGS "${PIDS}" pids)
  file(REMOVE "${PIDS}")
  foreach(pid IN LISTS pids)
    if(EXISTS "/proc/${pid}")
      list(APPEND problems "process ${pid} the probe left still runs")
    endif()
  endforeach()
elseif(NOT HANG STREQUAL "fails")
  list(APPEND problems "the probe left no processes")
endif()
if(problems)
  list(JOIN problems "; " text)
  message(FATAL_ERROR "${text}")
endif()
