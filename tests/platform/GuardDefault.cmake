# cmake -DGUARD=<cmake/NetworkGuard.cmake> -DCACHE=<a build tree's CMakeCache.txt>
#       -DSCRATCH=<empty folder> -P GuardDefault.cmake
# Fails unless the network guard is on by default (a fresh configure that
# sets nothing) and on in the given build tree: every build the tests use
# keeps traffic off the host's own network.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
file(WRITE ${SCRATCH}/CMakeLists.txt
  "cmake_minimum_required(VERSION 3.25)\n"
  "project(guard_default NONE)\n"
  "set(NV_WITH_TESTS OFF)\n"
  "set(NV_WITH_BENCH OFF)\n"
  "include(${GUARD})\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SCRATCH} -B ${SCRATCH}/build
                RESULT_VARIABLE configured OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the scratch configure failed: ${errors}")
endif()
foreach(cache ${SCRATCH}/build/CMakeCache.txt ${CACHE})
  file(STRINGS ${cache} guard REGEX "^NV_NETWORK_GUARD:BOOL=")
  if(NOT guard STREQUAL "NV_NETWORK_GUARD:BOOL=ON")
    message(FATAL_ERROR "the network guard is not on in ${cache}: '${guard}'")
  endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
