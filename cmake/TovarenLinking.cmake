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
