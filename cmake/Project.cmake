# Warnings, sanitizers and the small helpers every folder uses to declare tests,
# fuzz targets and benchmarks.

add_compile_options(-Wall -Wextra)
if(ORL_WERROR)
  add_compile_options(-Werror)
endif()

if(ORL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

set(ORL_SOURCE_ROOT ${CMAKE_SOURCE_DIR})
# The official schemas the programs use, and the published examples the tests read.
set(ORL_NFE_SCHEMAS ${CMAKE_SOURCE_DIR}/schemas/nfe/PL_010_V1.30)
set(ORL_TEST_FIXTURES ${CMAKE_SOURCE_DIR}/tests/fixtures)
# Programs look for the schemas in share/orlentis/schemas above their own folder: installed,
# that is /usr/share/orlentis; built, this link at the top of the build tree.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/share/orlentis)
file(CREATE_LINK ${CMAKE_SOURCE_DIR}/schemas ${CMAKE_BINARY_DIR}/share/orlentis/schemas
     SYMBOLIC COPY_ON_ERROR)

# orl_unit_test(NAME SOURCES a.cpp b.cpp LIBS x y [LABELS l])
# One test binary per folder topic; ctest runs the whole binary as one test.
function(orl_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    ORL_SOURCE_ROOT="${ORL_SOURCE_ROOT}"
    ORL_NFE_SCHEMAS="${ORL_NFE_SCHEMAS}" ORL_TEST_FIXTURES="${ORL_TEST_FIXTURES}")
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# orl_fuzz_target(NAME SOURCES f.cpp LIBS x CORPUS dir [SECONDS n])
# Built only with clang and ORL_FUZZ; ctest runs it for a short bounded time on a copy
# of its seed corpus, so new inputs never land in the source tree.
function(orl_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT ORL_FUZZ OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            sh -c "rm -rf '${work}' && mkdir -p '${work}' && \"$0\" -max_total_time=${F_SECONDS} -max_len=8192 -print_final_stats=1 '${work}' '${F_CORPUS}'"
            $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()

# orl_benchmark(NAME SOURCES b.cpp LIBS x)
function(orl_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark_main)
  # A smoke run keeps every benchmark working; real measurements are run by hand. Long
  # soak runs (names starting "Soak") are left out of it.
  add_test(NAME ${name} COMMAND ${name} --benchmark_min_time=0.001 --benchmark_filter=-^Soak)
  set_tests_properties(${name} PROPERTIES LABELS bench)
endfunction()
