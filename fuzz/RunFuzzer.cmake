# Runs one libFuzzer binary for a few seconds on a fresh copy of its seeds;
# any finding (crash, sanitizer report, leak, time-out) fails the ctest test.
# Input: FUZZER (binary), SEEDS (seed folder), WORK (scratch folder).
if(NOT EXISTS ${FUZZER})
  message(FATAL_ERROR "No fuzzer binary at ${FUZZER}: build the clang fuzz build first")
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
if(EXISTS ${SEEDS})
  file(COPY ${SEEDS}/ DESTINATION ${WORK}/corpus)
endif()
# The clang build lets UndefinedBehaviorSanitizer carry on after a report,
# so without this a finding would scroll past and the run still pass. Options
# already set by the caller come later and win.
set(ENV{UBSAN_OPTIONS} "halt_on_error=1:print_stacktrace=1:$ENV{UBSAN_OPTIONS}")
execute_process(
  COMMAND ${FUZZER} -max_total_time=5 -rss_limit_mb=2048 -timeout=10
          -artifact_prefix=${WORK}/artifacts/ ${WORK}/corpus
  WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} found a problem (exit ${result}); inputs are in ${WORK}/artifacts")
endif()
