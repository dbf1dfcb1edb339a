# One library per folder: every .cpp but the tests. One test executable per folder: every *_test.cpp.
include(GoogleTest)

set(PIXMORA_ENGINE_TEST_MAIN ${PROJECT_SOURCE_DIR}/resample/engine_main_test.cpp)

function(pixmora_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# ENGINE: the tests run under a main that installs the resampling engine first, as the programs do.
function(pixmora_tests name)
  cmake_parse_arguments(ARG "ENGINE" "" "DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    set(test_main GTest::gtest_main)
    if(ARG_ENGINE)
      list(APPEND tests ${PIXMORA_ENGINE_TEST_MAIN})
      list(REMOVE_DUPLICATES tests)
      set(test_main "")
    endif()
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_DEPS} GTest::gtest ${test_main})
    gtest_discover_tests(${name}_tests
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
