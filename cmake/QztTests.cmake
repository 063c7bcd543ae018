# qzt_add_test_groups(<prefix> <dir> LIBS <libs...>)
# Every sub-folder of <dir> holding *.cpp files becomes one GoogleTest
# executable named <prefix>_<folder>_tests, registered with CTest. A folder
# that holds a run_*.sh script runs its program through that script as one
# CTest entry (for tests that need a D-Bus session, an X server, ...). The
# folder support/ is no test program: it holds what the tests share (a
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
    file(GLOB wrapper ${dir}/${group}/run_*.sh)
    if(wrapper)
      add_test(NAME ${target} COMMAND ${wrapper} $<TARGET_FILE:${target}>)
      set_tests_properties(${target} PROPERTIES TIMEOUT 300)
    else()
      gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
    endif()
  endforeach()
endfunction()
