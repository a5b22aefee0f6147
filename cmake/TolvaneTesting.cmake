include(GoogleTest)
find_package(GTest REQUIRED)

# tolvane_test(NAME LABEL unit|integration|tsan|asan... SOURCES ... LIBS ...)
# One GoogleTest executable; every test in it becomes a CTest test carrying the labels.
# Tests labelled "integration" need root, tmpfs and the installed programs.
function(tolvane_test name)
  cmake_parse_arguments(ARG "" "" "LABELS;SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_link_libraries(${name} PRIVATE tolvane_test_support)
  target_compile_definitions(${name} PRIVATE
    TOLVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TOLVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  tolvane_target_defaults(${name})
  foreach(label ${ARG_LABELS})
    set_property(GLOBAL APPEND PROPERTY TOLVANE_TESTS_${label} ${name})
  endforeach()
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${ARG_LABELS}"
    DISCOVERY_TIMEOUT 60)
  # gtest_discover_tests splits a list-valued property, so with several labels every test kept only
  # the first ("unit tsan" became LABELS unit plus a stray property). Set the whole list once the
  # discovered tests are known, from a script CTest includes after the discovery's own.
  list(LENGTH ARG_LABELS label_count)
  if(label_count GREATER 1)
    set(labels_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${labels_script}"
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_script}")
  endif()
endfunction()
