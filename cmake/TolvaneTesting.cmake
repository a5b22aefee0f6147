include(GoogleTest)
find_package(GTest REQUIRED)

# tolvane_test(NAME LABELS unit|integration|tsan|asan|ui... SOURCES ... LIBS ... [NO_GTEST_MAIN]
#              [ENVIRONMENT VAR=value...])
# One GoogleTest executable; every test in it becomes a CTest test carrying the labels and the
# environment. Tests labelled "integration" need root, tmpfs and the installed programs.
# NO_GTEST_MAIN: the sources bring their own main() (the app's suites start Qt there).
# The environment reaches the tests under CTest, not the listing run at build time.
function(tolvane_test name)
  cmake_parse_arguments(ARG "NO_GTEST_MAIN" "" "LABELS;SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock Threads::Threads)
  if(ARG_NO_GTEST_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE tolvane_test_support)
  # The suites' own code at -Og in every tree: what they test (the libraries) keeps the tree's
  # optimisation, while their fixtures, gmock and gtest expansions, which only need to run, compile
  # in about half the time of -O2 and two thirds of a sanitizer tree's -O0.
  target_compile_options(${name} PRIVATE -Og)
  # TOLVANE_UNITY_TESTS: the suite's sources compile in batches, so gtest's, gmock's and the
  # fixtures' headers and templates are compiled once per batch (test.sh's normal tree). The
  # libraries under test still compile each source on its own there.
  if(TOLVANE_UNITY_TESTS OR TOLVANE_UNITY_BUILD)
    tolvane_defer_batching(${name})
  endif()
  tolvane_target_defaults(${name})
  foreach(label ${ARG_LABELS})
    set_property(GLOBAL APPEND PROPERTY TOLVANE_TESTS_${label} ${name})
  endforeach()
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${ARG_LABELS}"
    DISCOVERY_TIMEOUT 60)
  # gtest_discover_tests splits a list-valued property, so with several labels every test kept only
  # the first ("unit tsan" became LABELS unit plus a stray property). Set the whole lists once the
  # discovered tests are known, from a script CTest includes after the discovery's own.
  list(LENGTH ARG_LABELS label_count)
  if(label_count GREATER 1 OR ARG_ENVIRONMENT)
    set(properties_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
    set(properties "LABELS \"${ARG_LABELS}\"")
    if(ARG_ENVIRONMENT)
      string(APPEND properties " ENVIRONMENT \"${ARG_ENVIRONMENT}\"")
    endif()
    file(WRITE "${properties_script}"
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ${properties})\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${properties_script}")
  endif()
endfunction()

# tolvane_ui_test(NAME SOURCES ... LIBS ... [DBUS] [LABELS ...]): a suite of the desktop app, label
# "ui" unless given. Its main() runs Qt offscreen with one QApplication; with DBUS it first starts a
# private session bus (dbus-daemon) and points DBUS_SESSION_BUS_ADDRESS at it, so no test reaches
# the desktop's bus. Screenshots go to <build>/screenshots/<suite>/<state>.png.
function(tolvane_ui_test name)
  cmake_parse_arguments(ARG "DBUS" "" "LABELS;SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS ui)
  endif()
  set(main tolvane_app_test_main_plain)
  if(ARG_DBUS)
    set(main tolvane_app_test_main_dbus)
  endif()
  set(sources_arg)
  if(ARG_SOURCES)
    set(sources_arg SOURCES ${ARG_SOURCES})
  endif()
  set(environment_arg)
  if(ARG_ENVIRONMENT)
    set(environment_arg ENVIRONMENT ${ARG_ENVIRONMENT})
  endif()
  tolvane_test(${name} NO_GTEST_MAIN LABELS ${ARG_LABELS} ${sources_arg} LIBS ${ARG_LIBS} ${main}
               ${environment_arg})
endfunction()
