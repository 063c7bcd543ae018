# qzt_test_home(<name> <tests...>)
# Gives the tests a home and XDG folders of their own, under
# <build>/test-homes/<name>, so that nothing they run reaches the real ones.
function(qzt_test_home name)
  set(base ${CMAKE_BINARY_DIR}/test-homes/${name})
  file(MAKE_DIRECTORY ${base}/home ${base}/data ${base}/config ${base}/cache ${base}/state)
  set(environment HOME=${base}/home XDG_DATA_HOME=${base}/data XDG_CONFIG_HOME=${base}/config
                  XDG_CACHE_HOME=${base}/cache XDG_STATE_HOME=${base}/state
                  XDG_DOCUMENTS_DIR=${base}/home/Documents)
  foreach(test IN LISTS ARGN)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${environment})
  endforeach()
  set(qzt_test_home_environment "${environment}" PARENT_SCOPE)
endfunction()

# qzt_add_test_groups(<prefix> <dir> LIBS <libs...>)
# Every sub-folder of <dir> holding *.cpp files becomes one GoogleTest
# executable named <prefix>_<folder>_tests, registered with CTest, with a
# home of its own (qzt_test_home). A folder that holds a run_*.sh script runs
# its program through that script as one CTest entry (for tests that need a
# D-Bus session, an X server, ...); the script exits with 77 when the
# services are missing and every test skipped, which CTest shows as skipped.
# The folder support/ is no test program: it holds what the tests share (a
# test-support library of its own, named in LIBS).
function(qzt_add_test_groups prefix dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  if(NOT QZT_BUILD_TESTS)
    return()
  endif()
  file(GLOB groups LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
  foreach(group IN LISTS groups)
    if(NOT IS_DIRECTORY ${dir}/${group} OR group STREQUAL "support")
      continue()
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/${group}/*.cpp)
    if(NOT sources)
      continue()
    endif()
    set(target ${prefix}_${group}_tests)
    add_executable(${target} ${sources})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock qzt_warnings)
    # Every test can use the core's test helpers (support/temp_dir.h, ...).
    target_include_directories(${target} PRIVATE ${dir} ${PROJECT_SOURCE_DIR}/desktop/core/tests)
    # The group's own folder, for the files its tests read (golden files):
    # __FILE__ may be relative to the build folder under a compiler cache.
    target_compile_definitions(${target} PRIVATE QZT_TEST_SOURCE_DIR="${dir}/${group}")
    file(GLOB wrapper ${dir}/${group}/run_*.sh)
    if(wrapper)
      add_test(NAME ${target} COMMAND ${wrapper} $<TARGET_FILE:${target}>)
      set_tests_properties(${target} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
      qzt_test_home(${target} ${target})
    else()
      gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
      # The tests are known only once discovered: a file that CTest reads
      # after the discovery's own gives each of them the environment (a
      # list, which gtest_discover_tests's PROPERTIES cannot carry).
      qzt_test_home(${target})
      set(home_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_home.cmake)
      file(WRITE ${home_file}
           "if(DEFINED ${target}_TESTS)\n"
           "  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT \"${qzt_test_home_environment}\")\n"
           "endif()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${home_file})
    endif()
  endforeach()
endfunction()
