# The design-environment link (PDE and TOVScript) and the framework's start script.
target_sources(orvane
  PRIVATE PDE.cpp TOVScript.cpp
  PUBLIC FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR}/src FILES PDE.h TOVScript.h)

# The start script is found under <ZERITH_DIR>/orvane/tov/. The build tree mirrors an
# installation, so ZERITH_DIR=<build>/share/zerith works before installing.
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/tov/Orvane.tov
  ${PROJECT_BINARY_DIR}/share/zerith/orvane/tov/Orvane.tov COPYONLY)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/tov/Orvane.tov
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zerith/orvane/tov)
