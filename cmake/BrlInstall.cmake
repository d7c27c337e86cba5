# What a sysop installs (cmake --install, or the Debian package that
# scripts/package.sh makes from it): the three programs, a man page each, and
# under share/doc/brldoor the README, the examples, the copyright file and the
# changelog. Tests, benchmarks and demos stay in the build tree.
include(GNUInstallDirs)
set(BRL_PACKAGE brldoor)
set(BRL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${BRL_PACKAGE})

install(TARGETS brldoor brlutil brltool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Man pages carry the version and are installed compressed, as Debian has them.
find_program(BRL_GZIP gzip REQUIRED)
set(man_pages)
foreach(page brldoor.1 brlutil.1 brltool.1)
  set(VERSION ${PROJECT_VERSION})
  configure_file(${PROJECT_SOURCE_DIR}/man/${page} ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.gz
    COMMAND ${BRL_GZIP} -9nf -k ${PROJECT_BINARY_DIR}/man/${page}
    DEPENDS ${PROJECT_BINARY_DIR}/man/${page}
    COMMENT "Compressing the man page ${page}")
  list(APPEND man_pages ${PROJECT_BINARY_DIR}/man/${page}.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES README.md DESTINATION ${BRL_DOCDIR})
install(DIRECTORY examples/ DESTINATION ${BRL_DOCDIR}/examples)

# The licence and the changes, where Debian keeps them: a machine-readable
# copyright file and the changelog compressed as the man pages are.
install(FILES packaging/copyright DESTINATION ${BRL_DOCDIR})
configure_file(packaging/changelog ${PROJECT_BINARY_DIR}/packaging/changelog COPYONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${BRL_GZIP} -9nf -k ${PROJECT_BINARY_DIR}/packaging/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
  COMMENT "Compressing the changelog")
add_custom_target(brl_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${BRL_DOCDIR})

# What scripts/package.sh needs to know of this build: the versions of the
# libraries the programs load only when a line or the sysop's view needs
# them, which dpkg-shlibdeps cannot see.
file(WRITE ${PROJECT_BINARY_DIR}/packaging/substvars
     "brl:Ncurses=${BRL_NCURSES_VERSION}\nbrl:Telnet=${BRL_TELNET_VERSION}\n")
