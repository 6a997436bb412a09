# zelto_module([DEPS <targets>...])
#   A library module: every .cpp in the calling folder becomes the static library zelto_<folder>, where <folder> is the
#   folder's path under library/ with "/" as "_"; its code is in the namespace zelto::<folder>. The target's name comes
#   from the folder, so the two cannot drift apart. Modules include each other from the library root,
#   e.g. #include "core/error.hpp".
function(zelto_module)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/library ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" name "${folder}")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(zelto_${name} STATIC ${sources})
  target_include_directories(zelto_${name} PUBLIC ${PROJECT_SOURCE_DIR}/library)
  target_link_libraries(zelto_${name} PUBLIC ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY ZELTO_MODULES zelto_${name})
endfunction()

# zelto_test(<name> LABELS <labels>... [DEPS <targets>...] [ENV <VAR=value>...] [WRAP <command>...])
#   A GoogleTest executable test_<name> from every .cpp in the calling folder, registered with CTest.
#   The executables of each label are also built by the target `<label>_tests` (`unit_tests` and
#   `s3_tests`: what the sanitizer runs of scripts/test need, and no more).
#   WRAP runs the executable (its listing and every test) under a command, e.g. a display session.
function(zelto_test name)
  cmake_parse_arguments(ARG "" "" "LABELS;DEPS;ENV;WRAP" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} zelto_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE
    ZELTO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZELTO_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  if(ARG_WRAP)
    set_property(TARGET test_${name} PROPERTY CROSSCOMPILING_EMULATOR ${ARG_WRAP})
  endif()
  set(env AWS_EC2_METADATA_DISABLED=true NO_PROXY=127.0.0.1,localhost ${ARG_ENV})
  foreach(label IN LISTS ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY ZELTO_TESTS_${label} test_${name})
  endforeach()
  # The s3 tests take a shared moto server of the run (see tests/CMakeLists.txt).
  set(shared_peers)
  if("s3" IN_LIST ARG_LABELS)
    list(APPEND env ZELTO_TEST_PEERS_DIR=${ZELTO_TEST_PEERS_DIR})
    set(shared_peers RESOURCE_GROUPS peers:1 FIXTURES_REQUIRED test_peers)
  endif()
  gtest_discover_tests(test_${name} TEST_LIST test_${name}_TESTS
    PROPERTIES ENVIRONMENT_MODIFICATION "${ZELTO_TEST_PATH}" ${shared_peers}
    DISCOVERY_TIMEOUT 60)
  # The properties that hold lists are set here, after discovery: gtest_discover_tests splits its
  # PROPERTIES at every ";", so a list given there reaches each test as its first item alone.
  set(list_properties ${CMAKE_CURRENT_BINARY_DIR}/test_${name}_list_properties.cmake)
  file(WRITE ${list_properties}
       "if(NOT \"\${test_${name}_TESTS}\" STREQUAL \"\")\n"
       "  set_tests_properties(\${test_${name}_TESTS} PROPERTIES LABELS [==[${ARG_LABELS}]==] ENVIRONMENT [==[${env}]==])\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${list_properties})
endfunction()

# zelto_test_environment(<test names>...)
#   Tests added with add_test find the test folder's interpreter first in PATH, as those of zelto_test do.
function(zelto_test_environment)
  set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT_MODIFICATION "${ZELTO_TEST_PATH}")
endfunction()

# zelto_fuzz(<name> DEPS <targets>...)
#   A libFuzzer target fuzz_<name> from the calling folder's .cpp files; its seeds lie in corpus/.
function(zelto_fuzz name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(fuzz_${name} ${sources})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
  # The targets' shared start (fuzz/support).
  target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY ZELTO_FUZZ_TARGETS fuzz_${name})
endfunction()

# zelto_bench(<name> DEPS <targets>...)
#   A Google Benchmark executable bench_<name> from the calling folder's .cpp files.
function(zelto_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(bench_${name} ${sources})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  target_compile_definitions(bench_${name} PRIVATE ZELTO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()

# zelto_gui_test(<name> [LABELS <more labels>...] [DEPS <targets>...] [ENV <VAR=value>...])
#   A test of label `gui`: CTest runs it inside its own virtual display (Xvfb) and session bus, so plain
#   `ctest` needs no display of its own.
function(zelto_gui_test name)
  cmake_parse_arguments(ARG "" "" "LABELS;DEPS;ENV" ${ARGN})
  zelto_test(${name} LABELS gui ${ARG_LABELS} DEPS ${ARG_DEPS} ENV NO_AT_BRIDGE=1 GTK_A11Y=none ${ARG_ENV}
             WRAP ${PROJECT_SOURCE_DIR}/tests/support/gui-session)
endfunction()
