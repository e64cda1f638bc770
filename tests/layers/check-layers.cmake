# Configures a tiny project per case, in which <library> links <dependency>,
# with cmake/LayerCheck.cmake, and expects it refused or accepted.
#   cmake -DNV_ROOT=<source root> -DNV_WORK=<scratch folder> -P check-layers.cmake
set(cases
  "nv_update nv_ui_win32 refused"
  "nv_app nv_ui_win32_manifest refused"
  "nv_brick nv_ui_wx refused"
  "nv_update nv_ui accepted"
  "nvupdate nv_ui_win32 accepted")
set(failed 0)
set(n 0)
foreach(case IN LISTS cases)
  separate_arguments(parts UNIX_COMMAND "${case}")
  list(GET parts 0 lib)
  list(GET parts 1 dep)
  list(GET parts 2 expected)
  math(EXPR n "${n} + 1")
  set(dir ${NV_WORK}/case${n})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir}/src)
  file(WRITE ${dir}/src/empty.c "int nv_empty;\n")
  file(WRITE ${dir}/src/CMakeLists.txt
    "cmake_minimum_required(VERSION 3.16)\n"
    "project(layercase C)\n"
    "add_library(${dep} STATIC empty.c)\n"
    "add_library(${lib} STATIC empty.c)\n"
    "target_link_libraries(${lib} PUBLIC ${dep})\n"
    "include(${NV_ROOT}/cmake/LayerCheck.cmake)\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${dir}/src -B ${dir}/build
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
  if(status EQUAL 0)
    set(got accepted)
  else()
    set(got refused)
  endif()
  if(NOT got STREQUAL expected)
    message(SEND_ERROR "${lib} linking ${dep}: ${got}, expected ${expected}\n${errors}")
    set(failed 1)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "the layer check let a window system below app/ or refused a sound link")
endif()
