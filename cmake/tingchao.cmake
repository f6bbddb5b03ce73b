# tingchao_add_test(<name> <sources>... [LIBS <libs>...] [LABELS <labels>...])
# One GoogleTest executable; its cases are registered with CTest one by one,
# labelled "unit" unless LABELS says otherwise ("integration" for tests that
# start the real program, "tsan" for the concurrency test run under TSan).
function(tingchao_add_test name)
  if(NOT TINGCHAO_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE tingchao_core tingchao_fakes tingchao_test_support
                        tingchao_warnings GTest::gtest GTest::gmock GTest::gtest_main ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  # Sanitizers run code several times slower (ThreadSanitizer up to 15 times).
  set(timeout 120)
  if(TINGCHAO_SANITIZE)
    set(timeout 600)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "TZ=Asia/Shanghai"
                                  TIMEOUT ${timeout} LABELS "${ARG_LABELS}")
endfunction()
