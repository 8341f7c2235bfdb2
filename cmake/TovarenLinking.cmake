# How the programs are linked. Before main() the dynamic loader maps some 170
# libraries and binds every symbol they import, each lookup walking the
# libraries in load order; that was a third of the program's start-up
# instructions. So a program asks for only the libraries it calls itself
# (--as-needed), keeps its own symbols to itself (GTK's pkg-config flags export
# them all, for GtkBuilder signal lookup that the shell does not use, and every
# lookup would try them first), and lets the linker pack its hash tables (-O1).
# Lazy binding stays: -z now or -fno-plt would bind each of the program's
# imports before main instead of at its first call, and the libraries that
# dominate (WebKit, GTK) are bound at load anyway.
#
# tovaren_program_linking(<target>): for each executable that ships.
function(tovaren_program_linking target)
  target_link_options(${target} PRIVATE LINKER:-O1 LINKER:--as-needed)
endfunction()

# tovaren_without_export_dynamic(<imported target>): drops the
# -Wl,--export-dynamic that pkg-config hands every consumer of GTK (through
# gmodule-2.0). Linked after a program's own options, it would win over a
# --no-export-dynamic there.
function(tovaren_without_export_dynamic target)
  get_target_property(options ${target} INTERFACE_LINK_OPTIONS)
  if(options)
    list(REMOVE_ITEM options "-Wl,--export-dynamic")
    set_target_properties(${target} PROPERTIES INTERFACE_LINK_OPTIONS "${options}")
  endif()
endfunction()

# tovaren_opened_when_needed(<target> <imported pkg-config target> <library name> <macro>):
# libraries that only work after start-up calls (the network, the updater's
# archive and signature libraries) are opened by SharedLibrary where first
# needed, so they and the dozen libraries they pull in stay out of the
# loader's work before main(). <target> compiles against the library's
# headers without linking it; <macro> is the soname of lib<library name> as
# pkg-config finds it, the version the headers describe.
function(tovaren_opened_when_needed target package name macro)
  get_target_property(includes ${package} INTERFACE_INCLUDE_DIRECTORIES)
  if(includes)
    target_include_directories(${target} SYSTEM PRIVATE ${includes})
  endif()
  get_target_property(options ${package} INTERFACE_COMPILE_OPTIONS)
  if(options)
    target_compile_options(${target} PRIVATE ${options})
  endif()
  get_target_property(libraries ${package} INTERFACE_LINK_LIBRARIES)
  set(file "")
  foreach(library IN LISTS libraries)
    if(library MATCHES "/lib${name}\\.so$")
      set(file "${library}")
    endif()
  endforeach()
  if(NOT file OR NOT CMAKE_OBJDUMP)
    message(FATAL_ERROR "no lib${name}.so in ${package}, or no objdump, to read its soname from")
  endif()
  execute_process(COMMAND "${CMAKE_OBJDUMP}" -p "${file}" OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  if(failed OR NOT dump MATCHES "SONAME +([^ \n]+)")
    message(FATAL_ERROR "${file} names no soname")
  endif()
  target_compile_definitions(${target} PRIVATE ${macro}="${CMAKE_MATCH_1}")
endfunction()
