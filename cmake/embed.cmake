# tarnix_read_for_embedding(PATH DELIMITER VAR): reads PATH into VAR for a C++
# raw string whose delimiter is DELIMITER, and configures again whenever the
# file changes. A file that holds ")DELIMITER" would end the string early, so
# it stops the configuration.
function(tarnix_read_for_embedding path delimiter var)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
  file(READ ${path} content)
  string(FIND "${content}" ")${delimiter}" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${path} contains the raw-string delimiter )${delimiter}")
  endif()
  set(${var} "${content}" PARENT_SCOPE)
endfunction()
