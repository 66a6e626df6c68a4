# Installation layout and the Debian package.
include(GNUInstallDirs)

set(MLF_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/morvane-log-forwarder)

install(TARGETS morvane-log-forwarder RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES packaging/morvane-log-forwarder.service DESTINATION lib/systemd/system)
install(DIRECTORY examples/ DESTINATION ${MLF_DOC_DIR}/examples)
install(FILES README.md docs/status-output.schema.json DESTINATION ${MLF_DOC_DIR})
install(FILES packaging/copyright DESTINATION ${MLF_DOC_DIR})
# The package's changelog, compressed as Debian's policy wants it (-n: the
# same bytes on every build).
set(MLF_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
add_custom_command(OUTPUT ${MLF_CHANGELOG}
  COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog.Debian > ${MLF_CHANGELOG}
  DEPENDS packaging/changelog.Debian
  COMMENT "Compressing the package changelog")
add_custom_target(changelog ALL DEPENDS ${MLF_CHANGELOG})
install(FILES ${MLF_CHANGELOG} DESTINATION ${MLF_DOC_DIR})

# Configuration and state directories. The forwarder directory holds tokens.
# The package installs them as root's; the postinst gives the configuration
# the service's group and the state and log directories its user.
# They are installed from an empty directory of the build tree, so the package
# carries no placeholder files.
set(MLF_EMPTY_DIR ${CMAKE_CURRENT_BINARY_DIR}/empty-directory)
file(MAKE_DIRECTORY ${MLF_EMPTY_DIR})
install(FILES packaging/morvane.conf DESTINATION /etc/morvane-log-forwarder
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
install(DIRECTORY ${MLF_EMPTY_DIR}/ DESTINATION /etc/morvane-log-forwarder/forwarders.d
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
install(DIRECTORY ${MLF_EMPTY_DIR}/ DESTINATION /var/lib/morvane-log-forwarder
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
# The collector's data directory: the collector refuses to start without it.
install(DIRECTORY ${MLF_EMPTY_DIR}/ DESTINATION /var/lib/morvane-log-forwarder/data
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
install(DIRECTORY ${MLF_EMPTY_DIR}/ DESTINATION /var/log/morvane-log-forwarder
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
# Keeps the collector's log bounded.
install(FILES packaging/morvane-log-forwarder.logrotate DESTINATION /etc/logrotate.d
        RENAME morvane-log-forwarder PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The manual page, rendered from its source when the renderer is present.
find_program(SCDOC scdoc)
if(SCDOC)
  set(MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/morvane-log-forwarder.1)
  add_custom_command(OUTPUT ${MAN_PAGE} ${MAN_PAGE}.gz
    COMMAND ${SCDOC} < ${CMAKE_CURRENT_SOURCE_DIR}/docs/morvane-log-forwarder.1.scd > ${MAN_PAGE}
    COMMAND gzip -9nc ${MAN_PAGE} > ${MAN_PAGE}.gz
    DEPENDS docs/morvane-log-forwarder.1.scd
    COMMENT "Rendering the manual page")
  add_custom_target(manpage ALL DEPENDS ${MAN_PAGE} ${MAN_PAGE}.gz)
  install(FILES ${MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# Shell completions, printed by the program itself.
set(COMPLETION_DIR ${CMAKE_CURRENT_BINARY_DIR}/completions)
add_custom_command(OUTPUT ${COMPLETION_DIR}/morvane-log-forwarder ${COMPLETION_DIR}/_morvane-log-forwarder
                          ${COMPLETION_DIR}/morvane-log-forwarder.fish
  COMMAND ${CMAKE_COMMAND} -E make_directory ${COMPLETION_DIR}
  COMMAND $<TARGET_FILE:morvane-log-forwarder> completion bash > ${COMPLETION_DIR}/morvane-log-forwarder
  COMMAND $<TARGET_FILE:morvane-log-forwarder> completion zsh > ${COMPLETION_DIR}/_morvane-log-forwarder
  COMMAND $<TARGET_FILE:morvane-log-forwarder> completion fish > ${COMPLETION_DIR}/morvane-log-forwarder.fish
  DEPENDS morvane-log-forwarder
  COMMENT "Writing shell completions")
add_custom_target(completions ALL DEPENDS ${COMPLETION_DIR}/morvane-log-forwarder)
install(FILES ${COMPLETION_DIR}/morvane-log-forwarder DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${COMPLETION_DIR}/_morvane-log-forwarder DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${COMPLETION_DIR}/morvane-log-forwarder.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

# `make package` builds everything first; cpack itself need not.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvane-log-forwarder)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The package's own revision (the "-1" of 0.1.1-1): the package is built apart
# from the program's source release, so its changelog is changelog.Debian.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_CONTACT "Morvane <support@morvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ships local logs to the Morvane SIEM")
set(CPACK_PACKAGE_DESCRIPTION
  "Reads a small YAML configuration, validates it, generates a pipeline for the\n Vector log collector and supervises the collector as a child process.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# libcurl and libcrypto are loaded at run time, so dpkg-shlibdeps cannot see them;
# the maintainer scripts create the service's user with adduser.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libcurl4 (>= 7.88), libssl3")
# Vector comes from Vector's own Debian packages; logrotate runs the rule that
# keeps the collector's log bounded.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "logrotate, vector")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/conffiles
  ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/postinst
  ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/postrm
  ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
