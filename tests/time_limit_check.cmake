# Runs time_limit_probe under zov_test_run with a limit of LIMIT seconds,
# doing what CASE says, and checks the exit status, the line that names what
# hung or ended early (or that no such line came), that every process the
# probe left is gone, and, with HEARD, that the probe's process in a session
# of its own was sent SIGTERM before the grace ran out.
#   cmake -DRUN=<zov_test_run> -DPROBE=<time_limit_probe> -DCASE=<what>
#         -DLIMIT=<seconds> -DSTATUS=<exit status> -DLINE=<regex, or empty>
#         -DLEAVES=ON|OFF -DHEARD=ON|OFF -DFILES=<path prefix>
#         -P time_limit_check.cmake
set(pids_file "${FILES}.pids")
set(heard_file "${FILES}.heard")
file(REMOVE "${pids_file}" "${heard_file}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ZOV_TEST_TIME_LIMIT=${LIMIT} ZOV_TIME_LIMIT_PROBE=${CASE}
          ZOV_TIME_LIMIT_PROBE_PIDS=${pids_file} ZOV_TIME_LIMIT_PROBE_HEARD=${heard_file} ${RUN} ${PROBE}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out
  TIMEOUT 60)
message("${out}")
set(problems)
if(NOT status STREQUAL "${STATUS}")
  list(APPEND problems "exit status ${status}, not ${STATUS}")
endif()
string(REGEX MATCH "\n\\[  (TIMEOUT|FAILED) \\] [^\n]*(ran longer than|before its tests had finished)[^\n]*" line "${out}")
if(LINE AND NOT out MATCHES "${LINE}")
  list(APPEND problems "no line matches '${LINE}'")
elseif(NOT LINE AND line)
  list(APPEND problems "the launcher reported: ${line}")
endif()

set(left)
if(EXISTS "${pids_file}")
  file(STRINGS "${pids_file}" entries)
  foreach(entry IN LISTS entries)
    # "<pid>" or "<pid> <name>": with a name, only a process of that name
    # counts, not another that got the id since.
    string(REGEX MATCH "^([0-9]+) ?(.*)$" _ "${entry}")
    set(pid "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    if(NOT EXISTS "/proc/${pid}/stat")
      continue()
    endif()
    file(READ "/proc/${pid}/stat" stat)
    if(stat MATCHES "\\) Z " OR (name AND NOT stat MATCHES "\\(${name}\\)"))
      continue()
    endif()
    list(APPEND left ${pid})
  endforeach()
elseif(LEAVES)
  list(APPEND problems "the probe left no processes")
endif()
if(left)
  list(LENGTH left count)
  list(APPEND problems "${count} processes the probe left still run")
  # Not to outlive the check: those the launcher should have ended.
  execute_process(COMMAND kill -KILL ${left} OUTPUT_QUIET ERROR_QUIET)
endif()
if(HEARD AND NOT EXISTS "${heard_file}")
  list(APPEND problems "the probe's process in a session of its own was never sent SIGTERM")
endif()
file(REMOVE "${pids_file}" "${heard_file}")
if(problems)
  list(JOIN problems "; " text)
  message(FATAL_ERROR "${text}")
endif()
