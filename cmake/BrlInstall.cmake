# What a sysop installs (cmake --install, or the Debian package that
# scripts/package.sh makes with CPack): the three programs, a man page each,
# and under share/doc/brldoor the README and the examples. Tests, benchmarks
# and demos stay in the build tree.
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

# The Debian package: dependencies from the shared libraries the programs
# link (dpkg-shlibdeps), so it installs with apt on the Debian it was built on.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${BRL_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kelp Tide Brightlist")
set(CPACK_PACKAGE_CONTACT "brldoor maintainers <maintainers@users.noreply.c-seed-638b0977.example>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BBS door and bulletin utility listing the last day's uploads")
# The summary goes in front of this; each line becomes one of the control
# file's, an empty one its paragraph mark.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "brldoor is a door for a System/X BBS: started by the BBS for one caller on
one node, it shows the caller (and the sysop on the local screen) a colour
box of the files uploaded in the last 24 hours in the caller's conference,
and meanwhile enforces time and idle limits, watches the carrier and gives
the sysop chat, macros, time keys, capture and hang-up. Callers reach it on
serial lines, modems, sockets handed down by the BBS, telnet, systemd socket
activation, inetd or ser2net.

brlutil writes the same box into a bulletin file for the BBS to show;
brltool makes a demo BBS, shows the BBS's records and watches running doors.")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# ncurses (loaded only when the sysop's view is drawn) and libtelnet (only
# for a telnet: line) are not linked, so dpkg-shlibdeps cannot see them;
# their runtime packages are named here and merged with the ones found.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libncursesw6 (>= ${BRL_NCURSES_VERSION}), libtinfo6 (>= ${BRL_NCURSES_VERSION}), libtelnet2 (>= ${BRL_TELNET_VERSION})")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ser2net, openbsd-inetd | inet-superserver")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
