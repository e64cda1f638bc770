# Layers point one way: platform <- shared <- protocol, res <- ui; both <- remote/update/brick <- app.
# Nothing below app/ may link a window system: not wxWidgets (nv_ui_wx) nor the
# Win32 back end (nv_ui_win32); only the windowed programs and their tests do.
set(NV_LOWER_LAYERS nv_platform nv_common nv_protocol nv_ui nv_res nv_remote nv_update nv_brick nv_app)
foreach(lib IN LISTS NV_LOWER_LAYERS)
  if(TARGET ${lib})
    get_target_property(deps ${lib} LINK_LIBRARIES)
    if(deps)
      foreach(dep IN LISTS deps)
        if(dep MATCHES "wx" OR dep STREQUAL "nv_ui_wx")
          message(FATAL_ERROR "${lib} links ${dep}: only the windowed program may use wxWidgets")
        endif()
        if(dep MATCHES "^nv_ui_win32")
          message(FATAL_ERROR "${lib} links ${dep}: only the Windows program may use the Win32 back end")
        endif()
      endforeach()
    endif()
  endif()
endforeach()
