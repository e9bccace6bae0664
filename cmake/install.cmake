# What `cmake --install` puts where, in the places Debian expects: the programs
# in bin/, the share-mode helper (not a user program) under libexec/kvxutil/,
# the man pages, and the README and the example system under share/doc/kvxutil/
# (a Debian package carries the licence in its copyright file, tools/package).
include(GNUInstallDirs)

foreach(prog kvxutil kvusetup kvuphone kvxmsg)
  if(TARGET ${prog})
    install(TARGETS ${prog} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
if(TARGET kvxhold)
  install(TARGETS kvxhold RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/kvxutil)
endif()

file(GLOB kvx_man_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.1)
install(FILES ${kvx_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(kvx_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/kvxutil)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${kvx_doc_dir})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${kvx_doc_dir}/examples)
