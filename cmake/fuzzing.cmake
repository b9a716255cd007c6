# libFuzzer targets. Each one gets two tests labelled "fuzz": a replay of its seed inputs and of the
# inputs that once failed it (each run once), and a short fuzz run that starts from both and keeps
# what it finds in <build>/corpus/<target>. `./studio fuzz` runs the same targets for longer.
set(BRIVANA_FUZZ_SECONDS 3 CACHE STRING "Seconds each target fuzzes in the test run")

function(brivana_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)

  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  set(regressions ${CMAKE_CURRENT_SOURCE_DIR}/regressions/${name})
  set(work ${CMAKE_BINARY_DIR}/corpus/${name})
  file(MAKE_DIRECTORY ${work} ${CMAKE_BINARY_DIR}/crashes)
  file(GLOB inputs CONFIGURE_DEPENDS ${seeds}/* ${regressions}/*)
  set(dirs ${seeds})
  if(EXISTS ${regressions})
    list(APPEND dirs ${regressions})
  endif()
  set(env "UBSAN_OPTIONS=print_stacktrace=1" "ASAN_OPTIONS=detect_leaks=1")

  add_test(NAME fuzz.${name}.replay COMMAND ${name} ${inputs})
  add_test(NAME fuzz.${name}.run
           COMMAND ${name} -max_total_time=${BRIVANA_FUZZ_SECONDS} -timeout=10 -print_final_stats=1
                   -artifact_prefix=${CMAKE_BINARY_DIR}/crashes/${name}- ${work} ${dirs})
  set_tests_properties(fuzz.${name}.replay fuzz.${name}.run PROPERTIES
                       LABELS fuzz ENVIRONMENT "${env}" TIMEOUT 120)
endfunction()
