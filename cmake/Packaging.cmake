# Installation (GNUInstallDirs) and the Debian package (CPack's DEB generator).
#
#   cmake --install <build> --prefix /usr/local
#   cpack --config <build>/CPackConfig.cmake -B <dir>    # koru-scanner_<version>_<arch>.deb

find_program(KORU_GZIP gzip REQUIRED)

# gzip -9n: best compression, and no file name or time stamp in the header, so
# the same page always gives the same bytes.
set(KORU_MAN_PAGE ${PROJECT_BINARY_DIR}/koru-scanner.1.gz)
add_custom_command(
  OUTPUT ${KORU_MAN_PAGE}
  COMMAND ${KORU_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/doc/koru-scanner.1 > ${KORU_MAN_PAGE}
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/koru-scanner.1
  VERBATIM)
set(KORU_CHANGELOG ${PROJECT_BINARY_DIR}/changelog.Debian.gz)
add_custom_command(
  OUTPUT ${KORU_CHANGELOG}
  COMMAND ${KORU_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog.Debian > ${KORU_CHANGELOG}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog.Debian
  VERBATIM)
add_custom_target(koru_compressed_docs ALL DEPENDS ${KORU_MAN_PAGE} ${KORU_CHANGELOG})

install(TARGETS koru-scanner RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KORU_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completion/koru-scanner.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME koru-scanner)
install(FILES ${PROJECT_SOURCE_DIR}/completion/_koru-scanner
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${KORU_CHANGELOG}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME koru-scanner)
set(CPACK_PACKAGE_VENDOR "koru-scanner maintainers")
set(CPACK_PACKAGE_CONTACT
    "koru-scanner maintainers <maintainers@users.noreply.c-seed-12720c21.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "zenlar v25 immutable disk usage scanner")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Directories are made with the builder's umask otherwise.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A Debian revision: the package carries changelog.Debian.gz, as a non-native package does.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Plain paragraphs; CPack puts the summary first and formats the lines for the control file.
file(READ ${PROJECT_SOURCE_DIR}/packaging/description CPACK_DEBIAN_PACKAGE_DESCRIPTION)

include(CPack)
