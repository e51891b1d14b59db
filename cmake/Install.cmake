# What `cmake --install` puts where (the Debian package is made from it by scripts/package):
# programs in bin, the two libraries with their C headers, the schema packages and the SQL
# in share/orlentis (the programs find the schemas there from their own folder), and the
# service unit.
include(GNUInstallDirs)
# Libraries go to the machine's multiarch folder on Debian (lib/x86_64-linux-gnu) whatever
# the prefix the tree was configured with.
set(ORL_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(ORL_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()

install(TARGETS dorvane dorvaned fiscal-cli sefaz-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS kestrun wimbral
  LIBRARY DESTINATION ${ORL_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/kestrun.h include/wimbral.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY schemas/ DESTINATION ${CMAKE_INSTALL_DATADIR}/orlentis/schemas)
install(FILES sql/vendara.sql sql/remote.sql DESTINATION ${CMAKE_INSTALL_DATADIR}/orlentis/sql)
if(NOT WIN32)
  install(FILES packaging/dorvaned.service DESTINATION lib/systemd/system)
  install(FILES packaging/man/dorvane.1 packaging/man/fiscal-cli.1 packaging/man/sefaz-sim.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES packaging/man/dorvaned.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
endif()
