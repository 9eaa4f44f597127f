# Read by cpack once per generator (CPACK_PROJECT_CONFIG_FILE). The package is
# one piece (no component packages), but only the systemd unit of the package's
# own platform goes into it.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(_krel_unit_component DebianUnit)
elseif(CPACK_GENERATOR STREQUAL "RPM")
  set(_krel_unit_component RpmUnit)
else()
  message(FATAL_ERROR "krel-ad-connector is packaged as DEB or RPM, not ${CPACK_GENERATOR}")
endif()

set(CPACK_INSTALL_CMAKE_PROJECTS
  "${CPACK_KREL_BINARY_DIR};${CPACK_KREL_PROJECT_NAME};Runtime;/"
  "${CPACK_KREL_BINARY_DIR};${CPACK_KREL_PROJECT_NAME};${_krel_unit_component};/")
