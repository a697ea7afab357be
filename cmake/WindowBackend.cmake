# The window-shell backend of each executable is named where it is linked.
#
# declare_window_backend(<name> <library> <entry-source>)
#   Makes a backend known by <name>: its static library, and the source that
#   defines ws::make_backend() and ws::large_icon_size() for it.
#
# link_window_backend(<target> <name>)
#   Links the backend into an executable and compiles its entry source there,
#   so the choice does not depend on the order in which the linker meets the
#   archives. An executable has at most one backend.

function(declare_window_backend name library entry)
  get_filename_component(entry "${entry}" ABSOLUTE)
  set_property(GLOBAL PROPERTY WINDOW_BACKEND_${name} ${library} ${entry})
endfunction()

function(link_window_backend target name)
  get_property(backend GLOBAL PROPERTY WINDOW_BACKEND_${name})
  if(NOT backend)
    message(FATAL_ERROR "link_window_backend: no window backend named ${name}")
  endif()
  get_target_property(chosen ${target} WINDOW_BACKEND)
  if(chosen)
    message(FATAL_ERROR "link_window_backend: ${target} already has the backend ${chosen}")
  endif()
  set_property(TARGET ${target} PROPERTY WINDOW_BACKEND ${name})
  list(GET backend 0 library)
  list(GET backend 1 entry)
  target_sources(${target} PRIVATE ${entry})
  target_link_libraries(${target} PRIVATE ${library})
endfunction()
