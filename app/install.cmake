# The installed tree and the Debian package: the application in bin/, the node program in its
# helper folder, the icons in the hicolor theme, the launcher entry and the AppStream metainfo.
# Install and package rules build nothing else: `cmake --install` and cpack need only the
# application, the node program and the symbolic icon.
include(GNUInstallDirs)
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

file(READ ${CMAKE_SOURCE_DIR}/app/manifest.json tavo_manifest)
string(JSON TAVO_PRODUCT_NAME GET ${tavo_manifest} identity productName)
string(JSON TAVO_VERSION GET ${tavo_manifest} identity version)
string(JSON TAVO_ID GET ${tavo_manifest} identity identifier)
string(JSON TAVO_APP GET ${tavo_manifest} identity packageName)
string(JSON TAVO_AUTHORS GET ${tavo_manifest} identity authors)
string(JSON TAVO_DESCRIPTION GET ${tavo_manifest} identity description)
# The description after the product name and its dash, first letter raised.
string(REGEX REPLACE "^.* — " "" TAVO_SUMMARY "${TAVO_DESCRIPTION}")
string(SUBSTRING "${TAVO_SUMMARY}" 0 1 first)
string(TOUPPER "${first}" first)
string(SUBSTRING "${TAVO_SUMMARY}" 1 -1 rest)
set(TAVO_SUMMARY "${first}${rest}")
if(NOT TAVO_VERSION STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "the manifest's version ${TAVO_VERSION} differs from the project's ${PROJECT_VERSION}")
endif()
# X11 window class of the application's windows: the toolkit's program class from the program name.
string(SUBSTRING "${TAVO_APP}" 0 1 first)
string(TOUPPER "${first}" first)
string(SUBSTRING "${TAVO_APP}" 1 -1 rest)
set(TAVO_WM_CLASS "${first}${rest}")

# The application finds its icon theme relative to its own folder, whatever the prefix.
file(RELATIVE_PATH tavo_icons_rel /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_DATADIR}/icons)
target_compile_definitions(tavo_shell PRIVATE TAVO_INSTALLED_ICONS="${tavo_icons_rel}")

# The tray mark as the symbolic icon of the theme, made from the bytes the application carries.
add_executable(tray_symbolic ${CMAKE_SOURCE_DIR}/app/src/shell/gen/tray_symbolic.cpp)
target_compile_options(tray_symbolic PRIVATE ${TAVO_WARNINGS})
target_link_libraries(tray_symbolic PRIVATE tavo_shell tavo_app_data tavo_core)
set(tavo_symbolic ${CMAKE_BINARY_DIR}/generated/tavo-tray-symbolic.svg)
add_custom_command(OUTPUT ${tavo_symbolic} COMMAND tray_symbolic ${tavo_symbolic} DEPENDS tray_symbolic
  COMMENT "Making the tray's symbolic icon" VERBATIM)
add_custom_target(tavo_symbolic_icon ALL DEPENDS ${tavo_symbolic})
add_dependencies(tavo-node-app tavo_symbolic_icon)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS tavo-node-app RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
get_property(tavo_helpers GLOBAL PROPERTY TAVO_HELPERS_DIR)
install(TARGETS tavo-node tavo-keeper RUNTIME DESTINATION ${tavo_helpers})

set(tavo_hicolor ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${CMAKE_SOURCE_DIR}/app/icons/32x32.png DESTINATION ${tavo_hicolor}/32x32/apps RENAME ${TAVO_ID}.png)
install(FILES ${CMAKE_SOURCE_DIR}/app/icons/128x128.png DESTINATION ${tavo_hicolor}/128x128/apps RENAME ${TAVO_ID}.png)
install(FILES ${CMAKE_SOURCE_DIR}/app/icons/128x128@2x.png DESTINATION ${tavo_hicolor}/128x128@2/apps RENAME ${TAVO_ID}.png)
install(FILES ${tavo_symbolic} DESTINATION ${tavo_hicolor}/scalable/apps)

configure_file(${CMAKE_SOURCE_DIR}/app/linux/app.metainfo.xml.in ${CMAKE_BINARY_DIR}/generated/${TAVO_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/generated/${TAVO_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The launcher names the executable by its path under the prefix of this install, which
# `cmake --install --prefix` may choose after configuring.
set(TAVO_EXEC "@TAVO_EXEC@")
configure_file(${CMAKE_SOURCE_DIR}/app/linux/app.desktop.in ${CMAKE_BINARY_DIR}/generated/${TAVO_ID}.desktop.in @ONLY)
install(CODE "
  set(TAVO_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${TAVO_APP}\")
  set(entry \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/${TAVO_ID}.desktop\")
  file(READ \"${CMAKE_BINARY_DIR}/generated/${TAVO_ID}.desktop.in\" text)
  string(CONFIGURE \"\${text}\" text @ONLY)
  message(STATUS \"Installing: \${entry}\")
  file(WRITE \"\${entry}\" \"\${text}\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${entry}\")
")

# What Debian asks of every package: the copyright notice and the changelog, compressed without
# a time stamp so that the package is the same from the same sources.
# The same holds for the manual page.
set(tavo_doc ${CMAKE_INSTALL_DATADIR}/doc/${TAVO_APP})
set(tavo_changelog ${CMAKE_BINARY_DIR}/generated/changelog.gz)
set(tavo_man ${CMAKE_BINARY_DIR}/generated/${TAVO_APP}.1.gz)
add_custom_command(OUTPUT ${tavo_changelog} ${tavo_man}
  COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/app/linux/changelog > ${tavo_changelog}
  COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/app/linux/${TAVO_APP}.1 > ${tavo_man}
  DEPENDS ${CMAKE_SOURCE_DIR}/app/linux/changelog ${CMAKE_SOURCE_DIR}/app/linux/${TAVO_APP}.1)
add_custom_target(tavo_docs ALL DEPENDS ${tavo_changelog} ${tavo_man})
add_dependencies(tavo-node-app tavo_docs)
install(FILES ${CMAKE_SOURCE_DIR}/app/linux/copyright ${tavo_changelog} DESTINATION ${tavo_doc})
install(FILES ${tavo_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TAVO_APP})
set(CPACK_PACKAGE_VERSION ${TAVO_VERSION})
set(CPACK_PACKAGE_VENDOR ${TAVO_AUTHORS})
set(CPACK_PACKAGE_CONTACT "${TAVO_AUTHORS} <node@tavo.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${TAVO_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION "${TAVO_PRODUCT_NAME} makes this computer a node of the TAVO Compute community
grid: it supervises the tavo-node program, shows its state in a window and a
tray icon, and talks to the grid's gateway.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Programs the application runs: xdg-open for links and folders, gdbus to reveal a file.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, libglib2.0-bin")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
