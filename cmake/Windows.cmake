# The Windows build: the Win32 back end of the dialog framework, the program,
# and the tests of every layer that builds for Windows, run under Wine.
if(NV_WITH_TESTS)
  include(cmake/WindowsGTest.cmake)
  # The release-tree writer the plan tests use: plain C++, no simulator.
  add_subdirectory(sim/release)
  add_subdirectory(tests)
endif()
