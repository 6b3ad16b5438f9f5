# Installs liborvane with its headers, a CMake package (find_package(Orvane) gives
# Orvane::orvane) and orvane.pc for pkg-config. libquen joins the same export set where
# it is installed (src/quen), so the package gives Orvane::quen too, and quen.pc. When
# Qt is built, the Qt library liborvane-qt is the package's component "qt"
# (find_package(Orvane COMPONENTS qt) gives Orvane::qt) and has orvane-qt.pc of its own.
include(CMakePackageConfigHelpers)

install(TARGETS orvane EXPORT OrvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILE_SET generated DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT OrvaneTargets NAMESPACE Orvane::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Orvane)

set(ORVANE_PACKAGE_COMPONENTS "")
if(TARGET orvane_qt)
  list(APPEND ORVANE_PACKAGE_COMPONENTS qt)
  install(TARGETS orvane_qt EXPORT OrvaneQtTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    FILE_SET forwarders DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT OrvaneQtTargets NAMESPACE Orvane::
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Orvane)
endif()

configure_package_config_file(cmake/OrvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/OrvaneConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Orvane
  PATH_VARS CMAKE_INSTALL_BINDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OrvaneConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/OrvaneConfig.cmake ${PROJECT_BINARY_DIR}/OrvaneConfigVersion.cmake
  cmake/OrvaneDiscoverTests.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Orvane)

# The .pc files find their prefix from their own folder, so the install prefix may be
# chosen at install time (cmake --install --prefix).
file(RELATIVE_PATH ORVANE_PC_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
configure_file(cmake/orvane.pc.in ${PROJECT_BINARY_DIR}/orvane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# liborvane's own headers include <quen/quen.h>, so orvane.pc requires quen.pc, and a
# client that calls the bus directly gets -lquen from either.
configure_file(cmake/quen.pc.in ${PROJECT_BINARY_DIR}/quen.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quen.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(TARGET orvane_qt)
  configure_file(cmake/orvane-qt.pc.in ${PROJECT_BINARY_DIR}/orvane-qt.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/orvane-qt.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
