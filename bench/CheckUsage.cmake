# cmake -DBENCH=<benchmark> -P CheckUsage.cmake: --help prints the usage and ends with 0; each wrong
# command line prints the usage on stderr and ends with 2, without a crash.
execute_process(COMMAND ${BENCH} --help RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
  TIMEOUT 20)
if(NOT status STREQUAL "0" OR NOT out MATCHES "^Usage: ")
  message(FATAL_ERROR "${BENCH} --help: exit ${status}, stdout:\n${out}\nstderr:\n${err}")
endif()
foreach(wrong "--no-such-option" "many" "0" "1;2;3;4")
  execute_process(COMMAND ${BENCH} ${wrong} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
    TIMEOUT 20)
  if(NOT status STREQUAL "2" OR NOT err MATCHES "\nUsage: ")
    message(FATAL_ERROR "${BENCH} ${wrong}: exit ${status} (2 expected), stdout:\n${out}\nstderr:\n${err}")
  endif()
endforeach()
