# Installation layout, and the tests of the Debian package that debian/
# builds from it (tools/build-deb.sh).
#
# The daemon finds its configuration, log and confirmation template beside
# its own executable, whose path the kernel gives with every symbolic link
# resolved. So the executable gets a directory of its own and the three files
# there are links into the system's places:
#
#   <prefix>/libexec/qarvel/QarvelD                 the daemon
#   <prefix>/libexec/qarvel/QarvelD.cnf      ->     /etc/qarvel/QarvelD.cnf
#   <prefix>/libexec/qarvel/QarvelD.confirm  ->     /etc/qarvel/QarvelD.confirm
#   <prefix>/libexec/qarvel/QarvelD.log      ->     /var/log/qarvel/QarvelD.log
#   <prefix>/libexec/qarvel/QarvelWeb               the web service
#   <prefix>/libexec/qarvel/QarvelWeb.cnf    ->     /etc/qarvel/QarvelWeb.cnf
#   <prefix>/sbin/QarvelWeb              ->     ../libexec/qarvel/QarvelWeb
#   <prefix>/lib/systemd/system/qarvel-web.service (installed, not enabled)
#   <prefix>/bin/Annalyx, <prefix>/bin/QarvelCtl, <prefix>/bin/QarvelFeed
#   <prefix>/share/bash-completion/completions/QarvelCtl
#   <prefix>/lib/systemd/system/qarvel.service
#   <prefix>/share/man/man1, man8, <prefix>/share/doc/qarvel (docs, examples)
#   /etc/qarvel/QarvelD.cnf, QarvelD.confirm, default.job, hooks/
#   /var/spool/qarvel/{jobs,special,incoming,home}, /var/lib/qarvel (history)
#
# The log link also catches what the daemon reports before it has read the
# Log key (a configuration error), so every line lands in one file.

include(GNUInstallDirs)

set(QARVEL_CONFIG_DIR "/etc/qarvel" CACHE PATH "Configuration directory of the installed daemon")
set(QARVEL_LOG_DIR "/var/log/qarvel" CACHE PATH "Log directory of the installed daemon")
set(QARVEL_STATE_DIR "/var/lib/qarvel" CACHE PATH "History file directory and home of the user qarvel")
set(QARVEL_SPOOL_DIR "/var/spool/qarvel" CACHE PATH "Job, special job and download directories")
set(QARVEL_DAEMON_DIR "libexec/qarvel" CACHE STRING "Directory of the daemon, relative to the prefix")
set(QARVEL_UNIT_DIR "lib/systemd/system" CACHE STRING "Directory of the systemd unit, relative to the prefix or absolute")
set(QARVEL_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/qarvel")

# The service's StateDirectory= names a folder under /var/lib.
string(REGEX MATCH "^/var/lib/(.+)$" state_under_var_lib "${QARVEL_STATE_DIR}")
if(NOT state_under_var_lib)
  message(FATAL_ERROR "QARVEL_STATE_DIR must lie under /var/lib (the service's StateDirectory=)")
endif()
set(QARVEL_STATE_NAME "${CMAKE_MATCH_1}")

set(packaging_src ${CMAKE_SOURCE_DIR}/packaging)
set(packaging_out ${CMAKE_BINARY_DIR}/packaging)

# --- programs -----------------------------------------------------------------

if(TARGET QarvelD)
  install(TARGETS QarvelD RUNTIME DESTINATION ${QARVEL_DAEMON_DIR})
endif()
# QarvelWeb reads the configuration beside its executable, like the daemon;
# sbin/QarvelWeb is a link to it for the administrator's commands.
if(TARGET QarvelWeb)
  install(TARGETS QarvelWeb RUNTIME DESTINATION ${QARVEL_DAEMON_DIR})
  install(CODE "
    set(sbin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}\")
    file(MAKE_DIRECTORY \"\${sbin}\")
    file(CREATE_LINK \"../${QARVEL_DAEMON_DIR}/QarvelWeb\" \"\${sbin}/QarvelWeb\" SYMBOLIC)
  ")
endif()
foreach(program Annalyx QarvelCtl QarvelFeed)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
# The shell completes QarvelCtl's commands and options, the ids of jobs, and
# Annalyx's options. bash-completion loads a file by the command's name, so
# the one file is installed under both names.
if(TARGET QarvelCtl)
  install(FILES ${packaging_src}/bash-completion/QarvelCtl
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
  install(FILES ${packaging_src}/bash-completion/QarvelCtl RENAME Annalyx
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
endif()

install(CODE "
  set(daemon_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QARVEL_DAEMON_DIR}\")
  file(MAKE_DIRECTORY \"\${daemon_dir}\")
  foreach(link QarvelD.cnf=${QARVEL_CONFIG_DIR}/QarvelD.cnf
               QarvelD.confirm=${QARVEL_CONFIG_DIR}/QarvelD.confirm
               QarvelD.log=${QARVEL_LOG_DIR}/QarvelD.log
               QarvelWeb.cnf=${QARVEL_CONFIG_DIR}/QarvelWeb.cnf)
    string(REPLACE \"=\" \";\" pair \"\${link}\")
    list(GET pair 0 name)
    list(GET pair 1 target)
    message(STATUS \"Installing: \${daemon_dir}/\${name} -> \${target}\")
    file(CREATE_LINK \"\${target}\" \"\${daemon_dir}/\${name}\" SYMBOLIC)
  endforeach()
")

# --- configuration under /etc -------------------------------------------------

configure_file(${packaging_src}/etc/QarvelD.cnf.in ${packaging_out}/etc/QarvelD.cnf @ONLY)
configure_file(${packaging_src}/etc/QarvelD.confirm ${packaging_out}/etc/QarvelD.confirm COPYONLY)
configure_file(${packaging_src}/etc/default.job ${packaging_out}/etc/default.job COPYONLY)
configure_file(${packaging_src}/etc/QarvelWeb.cnf.in ${packaging_out}/etc/QarvelWeb.cnf @ONLY)

# An existing configuration is the administrator's: a later install leaves it.
install(CODE "
  set(config_dir \"\$ENV{DESTDIR}${QARVEL_CONFIG_DIR}\")
  file(MAKE_DIRECTORY \"\${config_dir}/hooks\")
  foreach(name QarvelD.cnf QarvelD.confirm default.job QarvelWeb.cnf)
    if(EXISTS \"\${config_dir}/\${name}\")
      message(STATUS \"Kept: \${config_dir}/\${name}\")
    else()
      # file(INSTALL) puts DESTDIR in front of the destination itself.
      file(INSTALL \"${packaging_out}/etc/\${name}\" DESTINATION \"${QARVEL_CONFIG_DIR}\"
           PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  endforeach()
")

# --- systemd unit -------------------------------------------------------------

# The directories go in now; the daemon's path only at install time, when the
# prefix is known (a package installs under /usr whatever the build said).
set(QARVEL_DAEMON_PATH "@QARVEL_DAEMON_PATH@")
configure_file(${packaging_src}/qarvel.service.in ${packaging_out}/qarvel.service.in @ONLY)
install(CODE "
  set(QARVEL_DAEMON_PATH \"\${CMAKE_INSTALL_PREFIX}/${QARVEL_DAEMON_DIR}/QarvelD\")
  set(unit_dir \"${QARVEL_UNIT_DIR}\")
  if(NOT IS_ABSOLUTE \"\${unit_dir}\")
    set(unit_dir \"\${CMAKE_INSTALL_PREFIX}/\${unit_dir}\")
  endif()
  set(unit \"\$ENV{DESTDIR}\${unit_dir}/qarvel.service\")
  message(STATUS \"Installing: \${unit}\")
  configure_file(\"${packaging_out}/qarvel.service.in\" \"\${unit}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${unit}\")
")
set(QARVEL_WEB_PATH "@QARVEL_WEB_PATH@")
configure_file(${packaging_src}/qarvel-web.service.in ${packaging_out}/qarvel-web.service.in @ONLY)
install(CODE "
  set(QARVEL_WEB_PATH \"\${CMAKE_INSTALL_PREFIX}/${QARVEL_DAEMON_DIR}/QarvelWeb\")
  set(unit_dir \"${QARVEL_UNIT_DIR}\")
  if(NOT IS_ABSOLUTE \"\${unit_dir}\")
    set(unit_dir \"\${CMAKE_INSTALL_PREFIX}/\${unit_dir}\")
  endif()
  set(unit \"\$ENV{DESTDIR}\${unit_dir}/qarvel-web.service\")
  message(STATUS \"Installing: \${unit}\")
  configure_file(\"${packaging_out}/qarvel-web.service.in\" \"\${unit}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${unit}\")
")

# --- manual pages, documentation, examples ------------------------------------

set(man_pages QarvelD.8 Annalyx.1 QarvelCtl.1 QarvelFeed.1 QarvelWeb.8)
set(man_outputs)
foreach(page ${man_pages})
  set(out ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/man/${page} ${CMAKE_BINARY_DIR}/man/${page}
    COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/man/${page}
    DEPENDS ${CMAKE_SOURCE_DIR}/man/${page}
    COMMENT "Compressing manual page ${page}"
    VERBATIM)
  list(APPEND man_outputs ${out})
  string(REGEX REPLACE "^.*\\.([0-9])$" "\\1" section ${page})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_outputs})

file(GLOB doc_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md ${CMAKE_SOURCE_DIR}/docs/*.png)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${doc_pages} DESTINATION ${QARVEL_DOC_DIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${QARVEL_DOC_DIR}/examples
        USE_SOURCE_PERMISSIONS)

# --- tests --------------------------------------------------------------------

if(BUILD_TESTING)
  set(packaging_tests ${CMAKE_SOURCE_DIR}/tests/packaging)
  add_test(NAME packaging_man_pages
           COMMAND bash ${packaging_tests}/man_pages_test.sh
                   ${CMAKE_SOURCE_DIR}/man/QarvelD.8 ${CMAKE_SOURCE_DIR}/man/Annalyx.1
                   ${CMAKE_SOURCE_DIR}/man/QarvelCtl.1 ${CMAKE_SOURCE_DIR}/man/QarvelFeed.1
                   ${CMAKE_SOURCE_DIR}/man/QarvelWeb.8)
  set(packaging_test_names packaging_man_pages)
  if(TARGET QarvelD)
    add_test(NAME packaging_unit_verify
             COMMAND bash ${packaging_tests}/unit_verify_test.sh
                     ${packaging_out}/qarvel.service.in $<TARGET_FILE:QarvelD>)
    # The package is built once per source and shared by the two tests and
    # by both build configurations (tests/packaging/deb_package.sh).
    add_executable(qarvel_serve_files ${CMAKE_SOURCE_DIR}/tests/support/serve_files.cpp
                                      ${CMAKE_SOURCE_DIR}/tests/support/http_server.cpp)
    target_link_libraries(qarvel_serve_files PRIVATE Threads::Threads)
    add_test(NAME packaging_deb_build
             COMMAND bash ${packaging_tests}/deb_build_test.sh ${CMAKE_SOURCE_DIR}
                     ${PROJECT_VERSION} ${CMAKE_BINARY_DIR})
    add_test(NAME packaging_deb_install
             COMMAND bash ${packaging_tests}/deb_install_test.sh ${CMAKE_SOURCE_DIR}
                     $<TARGET_FILE:qarvel_serve_files>)
    set_tests_properties(packaging_deb_build packaging_deb_install PROPERTIES TIMEOUT 900)
    list(APPEND packaging_test_names packaging_unit_verify packaging_deb_build packaging_deb_install)
    if(TARGET QarvelWeb)
      add_test(NAME packaging_web_unit_verify
               COMMAND bash ${packaging_tests}/unit_verify_test.sh
                       ${packaging_out}/qarvel-web.service.in $<TARGET_FILE:QarvelWeb>
                       User=qarvel Environment=QARVEL_PIPE_DIR=/run/qarvel Restart=on-failure UMask=0077
                       NoNewPrivileges=yes ProtectSystem=strict "ReadWritePaths=${QARVEL_SPOOL_DIR}/jobs")
      list(APPEND packaging_test_names packaging_web_unit_verify)
    endif()
  endif()
  set_tests_properties(${packaging_test_names} PROPERTIES LABELS packaging SKIP_RETURN_CODE 77)
endif()
