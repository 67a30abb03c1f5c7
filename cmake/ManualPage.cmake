# install_manual_page(SOURCE SECTION COMPONENT): configures the manual page
# SOURCE (NAME.SECTION.in, with @HELPER_IDENTIFIER@ and the like replaced),
# compresses it with gzip -9n, as Debian keeps manual pages (reproducibly: no
# name, no time), and installs it in manSECTION within COMPONENT.
find_program(GZIP gzip REQUIRED)

function(install_manual_page source section component)
  get_filename_component(page ${source} NAME_WE)
  set(manual ${CMAKE_CURRENT_BINARY_DIR}/${page}.${section})
  configure_file(${source} ${manual} @ONLY)
  add_custom_command(OUTPUT ${manual}.gz
    COMMAND ${GZIP} -9nkf ${manual}
    DEPENDS ${manual}
    VERBATIM)
  string(MAKE_C_IDENTIFIER "${page}_manual" target)
  add_custom_target(${target} ALL DEPENDS ${manual}.gz)
  install(FILES ${manual}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()
