# Warnings, sanitizers and the helper that every library of the project uses.

set(NV_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wformat=2 -Werror)

if(NV_SANITIZE)
  set(NV_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${NV_SANITIZER_FLAGS})
  add_link_options(${NV_SANITIZER_FLAGS})
endif()

if(NV_FUZZ_ONLY)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz build needs clang (CXX=clang++-14)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# nv_project_code(target): marks a target as the project's own code (strict warnings).
function(nv_project_code target)
  target_compile_options(${target} PRIVATE ${NV_WARNINGS})
endfunction()

# nv_add_layer(name DEPS ...): a static library of every .cpp in the current
# folder (none yet: an interface library), with the project root on the
# include path so that headers are named "layer/File.h".
function(nv_add_layer name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    nv_project_code(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# nv_add_test_suite(name DEPS ... [LOCK resource] [TIMEOUT seconds]): one
# GoogleTest binary from every .cpp in the current folder, registered with
# ctest test by test. With LOCK, no two of its tests (nor any other test
# holding the lock) run at once. TIMEOUT (default 120) is each test's limit.
function(nv_add_test_suite name)
  cmake_parse_arguments(ARG "" "LOCK;TIMEOUT" "DEPS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  if(WIN32)
    # Under Wine: a main that turns a crash into a failure (tests/winmain).
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock nv_wine_test_main)
  else()
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  nv_project_code(${name})
  set(lock)
  if(ARG_LOCK)
    set(lock RESOURCE_LOCK ${ARG_LOCK})
  endif()
  # Update reports of the tests' Start flows stay in the build tree, out of
  # the home folder of whoever runs them.
  set(discovery DISCOVERY_TIMEOUT 60)
  if(WIN32)
    # Listing the tests starts Wine: at test time, when the prefix is up
    # (scripts/wine-prefix.sh), not while building.
    set(discovery DISCOVERY_TIMEOUT 180 DISCOVERY_MODE PRE_TEST)
  endif()
  gtest_discover_tests(${name} ${discovery} NO_PRETTY_VALUES
                       PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT} ${lock}
                                  ENVIRONMENT "XDG_STATE_HOME=${CMAKE_BINARY_DIR}/test-state")
endfunction()
