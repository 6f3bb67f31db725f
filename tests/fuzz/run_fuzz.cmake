# Runs one fuzz target for CTest: a fixed seed, a bounded number of runs and a time cap, over the
# target's corpus, with new inputs written to an emptied scratch folder.
# QOLA_FUZZ_RUNS and QOLA_FUZZ_SECONDS in the environment of the test run override the defaults.
if(DEFINED ENV{QOLA_FUZZ_RUNS})
  set(RUNS $ENV{QOLA_FUZZ_RUNS})
endif()
set(SECONDS 60)
if(DEFINED ENV{QOLA_FUZZ_SECONDS})
  set(SECONDS $ENV{QOLA_FUZZ_SECONDS})
endif()
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
set(ENV{UBSAN_OPTIONS} "print_stacktrace=1:halt_on_error=1")
set(ENV{ASAN_OPTIONS} "detect_leaks=1")
execute_process(
  COMMAND ${FUZZER} -seed=1 -runs=${RUNS} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048
          -print_final_stats=1 -artifact_prefix=${SCRATCH}/ ${SCRATCH} ${CORPUS}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${result}); the crashing input is in ${SCRATCH}")
endif()
