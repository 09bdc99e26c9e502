# Debian packages from one build, with CPack's DEB generator (scripts/package):
#
#   parlino            the program, parlino-brand, parlino-adpush, sounds,
#                      desktop entry, icon, the MIME type of *.pnl lists,
#                      their manual pages
#   parlino-directory  the directory server, parlino-directory-probe, the
#                      systemd unit, its system user and state folder
#
# Every install rule names one of these two components; a rule that names none
# (the program's own, in src/) belongs to parlino. The version is the
# project's, and the package's changelog is CHANGELOG.md.
# Included before the subdirectories, so that the default component holds for
# their install rules.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME parlino)

set(PARLINO_PACKAGE_MAINTAINER "Parlino developers <parlino@example.org>"
  CACHE STRING "Maintainer of the Debian packages: name and mail address")

set(deb "${PROJECT_SOURCE_DIR}/cmake/deb")
set(deb_out "${PROJECT_BINARY_DIR}/deb")

# Native packages carry their changelog in Debian's format, made from
# CHANGELOG.md; both carry the same copyright file.
add_custom_command(OUTPUT "${deb_out}/changelog.gz"
  COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUT=${deb_out}/changelog -DSOURCE=parlino
          "-DMAINTAINER=${PARLINO_PACKAGE_MAINTAINER}" -P ${deb}/changelog.cmake
  COMMAND gzip -9nf "${deb_out}/changelog"
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${deb}/changelog.cmake ${PROJECT_SOURCE_DIR}/cmake/ReleaseDate.cmake
  COMMENT "Writing the Debian changelog"
  VERBATIM)
add_custom_target(parlino_deb_changelog ALL DEPENDS "${deb_out}/changelog.gz")
configure_file(${deb}/copyright "${deb_out}/copyright" @ONLY)
foreach(package parlino parlino-directory)
  install(FILES "${deb_out}/changelog.gz" "${deb_out}/copyright"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${package}" COMPONENT ${package})
  if(EXISTS "${deb}/${package}.lintian-overrides")
    install(FILES "${deb}/${package}.lintian-overrides" RENAME ${package}
      DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" COMPONENT ${package})
  endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME parlino)
set(CPACK_PACKAGE_VENDOR "The Parlino developers")
set(CPACK_PACKAGE_CONTACT "${PARLINO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# Each package's description starts with its own summary line; CPack would put
# one summary shared by both in front of it unless that is CPack's default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
# The paths compiled into the program (its data folder) and written into the
# unit are the build's own prefix: scripts/package configures with /usr.
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
# DESTDIR tells the install rules that this is a staging folder, not a system
# whose desktop caches they should update.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL parlino parlino-directory)
set(CPACK_COMPONENTS_GROUPING IGNORE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE parlino)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_PARLINO_PACKAGE_NAME parlino)
# Qt finds the SVG plugin of themed icons, and QtKeychain the Secret Service
# library, only at run time: no library dependency names them. Qt's X11 and
# offscreen display plugins are part of libqt6gui6; its Wayland plugin is
# recommended, so that the program runs as a native client on a Wayland
# session (without it Qt uses X11 through XWayland). The libraries of the
# program's modules (Qt Multimedia, OpenSSL) and of its keyring helper
# (QtKeychain), all in <libdir>/parlino, are found like the program's.
set(CPACK_DEBIAN_PARLINO_PACKAGE_DEPENDS "libqt6svg6, libsecret-1-0")
set(CPACK_DEBIAN_PARLINO_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, notification-daemon, qt6-wayland")
set(CPACK_COMPONENT_PARLINO_DESCRIPTION
  "private peer-to-peer chat between people who know each other's ID
Parlino is a desktop program for private chat between people who know each
other's Parlino ID (usually an e-mail address). There is no chat server: the
programs connect to each other directly, and a directory server tells who is
online where.
.
Contacts are kept in list files (*.pnl) that open with a double-click; chats
run in one group window or in private windows, with sounds and conversation
logs. The security word is kept in the desktop keyring.
.
The package also holds parlino-brand, which writes the branding files that
rebrand a copy of the program, and parlino-adpush, which pushes a banner
advertisement to a running program.")

set(CPACK_DEBIAN_PARLINO-DIRECTORY_PACKAGE_NAME parlino-directory)
set(CPACK_DEBIAN_PARLINO-DIRECTORY_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PARLINO-DIRECTORY_PACKAGE_CONTROL_EXTRA
  "${deb}/parlino-directory/postinst;${deb}/parlino-directory/prerm;${deb}/parlino-directory/postrm")
set(CPACK_COMPONENT_PARLINO-DIRECTORY_DESCRIPTION
  "directory server that tells Parlino programs who is online where
parlino-directory is a small UDP service for a group or company: Parlino
programs register with it and ask it where their contacts are online. The
first registration of an ID binds it to its security word, kept only as a
salted argon2id hash in an SQLite database; several servers can share their
state in Redis instead.
.
The package runs the server as a systemd service under a system user of its
own, enabled but not started until the administrator starts it. It also holds
parlino-directory-probe, which tells whether a server answers.")

include(CPack)
