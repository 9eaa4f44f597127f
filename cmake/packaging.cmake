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

# --- Log rotation -------------------------------------------------------------
install(FILES ${KREL_PACKAGING_DIR}/logrotate/krel-ad-connector
  DESTINATION /etc/logrotate.d
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  COMPONENT Runtime)

# --- Documentation of the package -----------------------------------------------
# Debian's policy: the copyright and the changelog (of a native package,
# changelog.gz) in /usr/share/doc/PACKAGE. The changelog names the version
# CMake took from the project.
configure_file(${KREL_PACKAGING_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
  COMMAND sh -c "gzip -9n <'${CMAKE_BINARY_DIR}/doc/changelog' >'${CMAKE_BINARY_DIR}/doc/changelog.gz'"
  DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)
install(FILES ${KREL_PACKAGING_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
  DESTINATION share/doc/krel-ad-connector COMPONENT Runtime)
# Prometheus alert rules to start from, beside the documentation.
install(FILES ${KREL_PACKAGING_DIR}/examples/krel-ad-connector.rules.yml
  DESTINATION share/doc/krel-ad-connector/examples COMPONENT Runtime)
# What lintian is told about on purpose (the 0640 of the configuration).
install(FILES ${KREL_PACKAGING_DIR}/debian/lintian-overrides
  DESTINATION share/lintian/overrides RENAME krel-ad-connector COMPONENT DebianUnit EXCLUDE_FROM_ALL)

# --- systemd unit -------------------------------------------------------------
install(FILES ${KREL_PACKAGING_DIR}/krel-ad-connector.service
  DESTINATION /lib/systemd/system COMPONENT DebianUnit EXCLUDE_FROM_ALL)
# Relative to the package prefix /usr: CPack RPM marks every file with an
# absolute destination as %config, which a unit file is not.
install(FILES ${KREL_PACKAGING_DIR}/krel-ad-connector.service
  DESTINATION lib/systemd/system COMPONENT RpmUnit EXCLUDE_FROM_ALL)
# The directory the logrotate file names is the package's on RPM systems
# (the .deb's postinst makes it, and a purge removes it with the logs).
install(DIRECTORY DESTINATION /var/log/krel COMPONENT RpmUnit EXCLUDE_FROM_ALL)

# --- Package metadata ---------------------------------------------------------
set(CPACK_PACKAGE_NAME krel-ad-connector)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Krel")
set(CPACK_PACKAGE_CONTACT "Krel support <support@krel.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Copies Active Directory (LDAP) users into the Krel platform")
# Lines of at most 80 characters: Debian shows the extended description as
# written.
set(CPACK_PACKAGE_DESCRIPTION
  "krel-ad-connector reads user accounts from an Active Directory or any LDAP v3
directory, encrypts them with the Krel public key and uploads them to the Krel
integration API, once from the command line or on a schedule as the systemd
service krel-ad-connector. The service is not started on installation: edit
/etc/krel/ad-connector.yml first.")
# No homepage field: the product has no public page.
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
# The library dependencies (libldap, libssl, ...) as dpkg-shlibdeps finds
# them in the binary.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# deb-systemd-helper and deb-systemd-invoke of the maintainer scripts, with
# DPKG_ROOT. libcurl 7.85 for CURLOPT_PROTOCOLS_STR, without which the client
# would not be held to http and https: an option, not a symbol, so
# dpkg-shlibdeps cannot tell that version from the binary.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "init-system-helpers (>= 1.58), libcurl4 (>= 7.85.0)")
# Cyrus SASL's GSSAPI mechanism, which libldap loads at run time for
# ldap.bind: gssapi (the library itself is linked, so shlibdeps finds it).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsasl2-modules-gssapi-mit")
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
set(CPACK_RPM_USER_FILELIST
  "%config(noreplace) /etc/krel/ad-connector.yml"
  "%config(noreplace) /etc/logrotate.d/krel-ad-connector"
  # 0755 as rpm wants a directory; the unit's LogsDirectoryMode makes it 0750.
  "%dir /var/log/krel")
# The logrotate file is read by logrotate. libcurl 7.85 for
# CURLOPT_PROTOCOLS_STR, an option the automatic requirements cannot see.
set(CPACK_RPM_PACKAGE_REQUIRES "logrotate, libcurl >= 7.85.0")
# The GSSAPI mechanism of Cyrus SASL, loaded at run time for ldap.bind: gssapi.
set(CPACK_RPM_PACKAGE_SUGGESTS "cyrus-sasl-gssapi")
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${CPACK_PACKAGE_CONTACT}")
# Directories other packages own (filesystem, systemd) must not be claimed.
list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /etc/logrotate.d /var /var/log
  /usr/lib/systemd /usr/lib/systemd/system
  /usr/share/man /usr/share/man/man1 /usr/share/man/man5 /usr/share/man/man8
  /usr/share/doc)
set(CPACK_RPM_POST_INSTALL_SCRIPT_FILE ${KREL_PACKAGING_DIR}/rpm/post.sh)
set(CPACK_RPM_PRE_UNINSTALL_SCRIPT_FILE ${KREL_PACKAGING_DIR}/rpm/preun.sh)
set(CPACK_RPM_POST_UNINSTALL_SCRIPT_FILE ${KREL_PACKAGING_DIR}/rpm/postun.sh)

set(CPACK_GENERATOR DEB)
include(CPack)
