# Install rules and the Debian and RPM packages (cpack -G DEB, cpack -G RPM).
#
# Both packages carry the same files except the systemd unit, whose directory
# differs: /lib/systemd/system on Debian, /usr/lib/systemd/system on RPM
# systems. Each unit is installed by a component of its own, and
# cpack_generator_options.cmake picks the right one per generator.

set(KREL_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

# --- Programs ---------------------------------------------------------------
install(TARGETS krel-ad-connector RUNTIME DESTINATION bin COMPONENT Runtime)

# Further executables shipped in the same package go here.
if(TARGET krel-package-tool)
  install(TARGETS krel-package-tool RUNTIME DESTINATION bin COMPONENT Runtime)
endif()

# --- Manual pages -------------------------------------------------------------
# Installed under share/man/manN by the section number at the end of the name.
if(TARGET manpages)
  foreach(page IN LISTS KREL_MAN_PAGES)
    string(REGEX MATCH "[0-9]$" section ${page})
    install(FILES ${CMAKE_BINARY_DIR}/man/${page}.gz
      DESTINATION share/man/man${section} COMPONENT Runtime)
  endforeach()
endif()

# --- Configuration ----------------------------------------------------------
# 0640: the file is meant to hold the directory password and the API token.
install(FILES ${KREL_PACKAGING_DIR}/ad-connector.yml
  DESTINATION /etc/krel
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ
  COMPONENT Runtime)

# --- systemd unit -------------------------------------------------------------
install(FILES ${KREL_PACKAGING_DIR}/krel-ad-connector.service
  DESTINATION /lib/systemd/system COMPONENT DebianUnit EXCLUDE_FROM_ALL)
# Relative to the package prefix /usr: CPack RPM marks every file with an
# absolute destination as %config, which a unit file is not.
install(FILES ${KREL_PACKAGING_DIR}/krel-ad-connector.service
  DESTINATION lib/systemd/system COMPONENT RpmUnit EXCLUDE_FROM_ALL)

# --- Package metadata ---------------------------------------------------------
set(CPACK_PACKAGE_NAME krel-ad-connector)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Krel")
set(CPACK_PACKAGE_CONTACT "Krel support <support@krel.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Copies Active Directory (LDAP) users into the Krel platform")
set(CPACK_PACKAGE_DESCRIPTION
  "krel-ad-connector reads user accounts from an Active Directory or any LDAP v3 \
directory, encrypts them with the Krel public key and uploads them to the Krel \
integration API, once from the command line or on a schedule as the systemd \
service krel-ad-connector. The service is not started on installation: edit \
/etc/krel/ad-connector.yml first.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://krel.example")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The unit and the scripts name fixed paths.
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_STRIP_FILES ON)

# Read back at cpack time by the per-generator options.
set(CPACK_KREL_BINARY_DIR ${CMAKE_BINARY_DIR})
set(CPACK_KREL_PROJECT_NAME ${PROJECT_NAME})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/cpack_generator_options.cmake)

# --- Debian -------------------------------------------------------------------
set(CPACK_DEBIAN_FILE_NAME krel-ad-connector-${PROJECT_VERSION}.deb)
set(CPACK_DEBIAN_PACKAGE_NAME krel-ad-connector)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library dependencies (libldap, libcurl, libssl, ...) as dpkg-shlibdeps
# finds them in the binary.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${KREL_PACKAGING_DIR}/debian/conffiles
  ${KREL_PACKAGING_DIR}/debian/postinst
  ${KREL_PACKAGING_DIR}/debian/prerm
  ${KREL_PACKAGING_DIR}/debian/postrm)
# Maintainer scripts 0755 and conffiles 0644 whatever the checkout's modes.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# --- RPM ----------------------------------------------------------------------
set(CPACK_RPM_FILE_NAME krel-ad-connector-${PROJECT_VERSION}.rpm)
set(CPACK_RPM_PACKAGE_NAME krel-ad-connector)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE "Proprietary")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_GROUP "System Environment/Daemons")
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_PACKAGE_AUTOPROV OFF)
# An upgrade keeps the operator's configuration.
set(CPACK_RPM_USER_FILELIST "%config(noreplace) /etc/krel/ad-connector.yml")
# Directories other packages own (filesystem, systemd) must not be claimed.
list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /usr/lib/systemd /usr/lib/systemd/system
  /usr/share/man /usr/share/man/man1 /usr/share/man/man5 /usr/share/man/man8)
set(CPACK_RPM_POST_INSTALL_SCRIPT_FILE ${KREL_PACKAGING_DIR}/rpm/post.sh)
set(CPACK_RPM_PRE_UNINSTALL_SCRIPT_FILE ${KREL_PACKAGING_DIR}/rpm/preun.sh)
set(CPACK_RPM_POST_UNINSTALL_SCRIPT_FILE ${KREL_PACKAGING_DIR}/rpm/postun.sh)

set(CPACK_GENERATOR DEB)
include(CPack)
