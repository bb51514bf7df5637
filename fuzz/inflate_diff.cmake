# The differential fuzzer of our deflate decoder against zlib, and its smoke
# run under ctest: a minute from the committed seeds and the regression
# inputs. New inputs go to the build tree, never into the source tree.
add_executable(inflate_diff_fuzz inflate_diff_fuzz.cpp)
target_link_libraries(inflate_diff_fuzz PRIVATE nvpk_testkit)
target_link_options(inflate_diff_fuzz PRIVATE -fsanitize=fuzzer)

enable_testing()
set(INFLATE_DIFF_WORK ${CMAKE_CURRENT_BINARY_DIR}/inflate_diff)
file(MAKE_DIRECTORY ${INFLATE_DIFF_WORK}/corpus)
add_test(NAME fuzz_inflate_diff
         COMMAND inflate_diff_fuzz -max_total_time=60 -artifact_prefix=${INFLATE_DIFF_WORK}/
                 ${INFLATE_DIFF_WORK}/corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/inflate_diff
                 ${PROJECT_SOURCE_DIR}/tests/data/regressions/inflate_diff_fuzz)
set_tests_properties(fuzz_inflate_diff PROPERTIES LABELS fuzz TIMEOUT 600)
