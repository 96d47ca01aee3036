# lt_add_test(NAME src.cpp... LIBS lib...): one GoogleTest executable, registered with CTest.
# Tests find the committed captures through LT_FIXTURE_DIR and the source tree through LT_SOURCE_DIR.
function(lt_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "LIBS")
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    LT_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
    LT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    LT_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
endfunction()
