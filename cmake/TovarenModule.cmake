# Every module's headers are reachable only through its own include root, a
# folder in the build tree that holds one link to the module's sources. A
# target sees the headers of the modules it links and of nothing else, so an
# include that goes against the declared order fails to compile.

# tovaren_module_headers(<target> <source folder> [INTERFACE])
#   <source folder>'s last component is the include prefix: "shell/src/jar"
#   gives "jar/…".
function(tovaren_module_headers target folder)
  cmake_parse_arguments(M "INTERFACE" "" "" ${ARGN})
  get_filename_component(prefix "${folder}" NAME)
  set(root "${CMAKE_BINARY_DIR}/module-headers/${target}")
  file(MAKE_DIRECTORY "${root}")
  if(NOT EXISTS "${root}/${prefix}")
    file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${folder}" "${root}/${prefix}" SYMBOLIC)
  endif()
  if(M_INTERFACE)
    target_include_directories(${target} INTERFACE "${root}")
  else()
    target_include_directories(${target} PUBLIC "${root}")
  endif()
endfunction()
