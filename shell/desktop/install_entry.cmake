# Run by `cmake --install`: writes the desktop entry with the Exec line of
# this install's prefix and installs it. Set by the install code before it:
# TOVAREN_ENTRY_TEMPLATE, TOVAREN_ENTRY_OUTPUT.
get_filename_component(_tovaren_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(TOVAREN_ENTRY_EXEC "${_tovaren_prefix}/bin/tovaren")
# The desktop entry specification asks for quotes around a path with
# anything but plain characters. The four that would need escapes inside the
# quotes as well have no place in an install prefix.
if(TOVAREN_ENTRY_EXEC MATCHES "[\"`$\\]")
  message(FATAL_ERROR "The install prefix ${_tovaren_prefix} holds one of \" ` $ \\, which a desktop entry cannot name")
elseif(NOT TOVAREN_ENTRY_EXEC MATCHES "^[A-Za-z0-9/._+-]+$")
  set(TOVAREN_ENTRY_EXEC "\"${TOVAREN_ENTRY_EXEC}\"")
endif()
configure_file("${TOVAREN_ENTRY_TEMPLATE}" "${TOVAREN_ENTRY_OUTPUT}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE FILES "${TOVAREN_ENTRY_OUTPUT}")
