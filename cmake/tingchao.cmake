# tingchao_add_test(<name> <sources>... [DEPENDS <modules>...] [LIBS <libs>...]
#                   [LABELS <labels>...])
# One GoogleTest executable; its cases are registered with CTest one by one,
# labelled "unit" unless LABELS says otherwise ("integration" for tests that
# start the real program, "tsan" for the concurrency test run under TSan).
# DEPENDS names the back-end modules the test exercises (base, net, site, ...);
# the test links those and what they stand on, nothing above them, so a test
# of a low module builds without the upper ones and a call upward fails to
# link. The loopback fakes and the test helpers come with every test; the
# fakes that stand on an upper module (tingchao_fake_shell on monitor,
# tingchao_fake_release on update) are named in LIBS.
function(tingchao_add_test name)
  if(NOT TINGCHAO_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPENDS;LIBS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  set(deps)
  foreach(dep ${ARG_DEPENDS})
    list(APPEND deps tingchao_${dep})
  endforeach()
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${deps} tingchao_fakes tingchao_test_support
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
