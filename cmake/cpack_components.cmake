# Read by cpack for each package it makes: the parts that each one holds
# (the components of CMakeLists.txt's install rules), and, in the tar.gz
# alone, a folder of the package's name around them.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL manual readme debian)
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_COMPONENTS_ALL program manual notes top_readme)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
