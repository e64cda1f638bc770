# The network guard: on the host's own network the program refuses to start
# and the socket layer refuses non-loopback traffic unless the setting
# Network/AllowHostNetwork is 1 (platform/Socket.cpp, app/main.cpp). Every
# development and test build has it; only the installable package, which a
# technician runs on a real network, is built without it
# (scripts/package.sh). Tests and benchmarks discover and broadcast on the
# assumption that the guard keeps that inside the lab, so they are never
# built without it.
option(NV_NETWORK_GUARD "Refuse non-loopback traffic on the host's own network (off only for the package)" ON)

if(NOT NV_NETWORK_GUARD)
  if(NV_WITH_TESTS OR NV_WITH_BENCH)
    message(FATAL_ERROR "NV_NETWORK_GUARD=OFF is for the package build only: "
                        "configure it with -DNV_WITH_TESTS=OFF -DNV_WITH_BENCH=OFF")
  endif()
  add_compile_definitions(NV_NETWORK_GUARD_OFF=1)
endif()
