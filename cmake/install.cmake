# What `cmake --install` puts under the prefix, and the Debian package made of it (scripts/package):
# bin/ferry, the manual page ferry(1) built from doc/ferry.1.scd with scdoc (by the install itself
# when the build left it out), the bash completion,
# and share/doc/ferry/ (info.conf.example, README.md, the copyright and changelog files).
# Tests, benchmarks and the sandbox are never installed.
include(GNUInstallDirs)

find_program(SCDOC scdoc)
if(NOT SCDOC)
  message(FATAL_ERROR "scdoc is not installed: it builds the manual page ferry(1) from "
    "doc/ferry.1.scd (scripts/install-deps installs it)")
endif()
set(FERRY_MAN_PAGE ${PROJECT_BINARY_DIR}/ferry.1)
add_custom_command(OUTPUT ${FERRY_MAN_PAGE}
  COMMAND ${SCDOC} < ${PROJECT_SOURCE_DIR}/doc/ferry.1.scd > ${FERRY_MAN_PAGE}
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/ferry.1.scd
  COMMENT "Building the manual page ferry.1" VERBATIM)
add_custom_target(ferry-man ALL DEPENDS ${FERRY_MAN_PAGE})

# The changelog's newest entry names the version being built.
file(STRINGS ${PROJECT_SOURCE_DIR}/doc/changelog FERRY_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT FERRY_CHANGELOG_TOP MATCHES "^ferry \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "doc/changelog: its first entry is not for version ${PROJECT_VERSION} "
    "(it reads \"${FERRY_CHANGELOG_TOP}\"); add an entry for this version")
endif()

install(TARGETS ferry RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The install builds the manual page when a build left it out or behind its source (a build of
# the ferry target alone, as scripts/demo makes): cmake/build-man-page.cmake, in the component
# "man" (`cmake --install build --component man` installs the page alone).
install(CODE "set(FERRY_MAN_PAGE \"${FERRY_MAN_PAGE}\")
set(FERRY_MAN_SOURCE \"${PROJECT_SOURCE_DIR}/doc/ferry.1.scd\")
set(FERRY_BINARY_DIR \"${PROJECT_BINARY_DIR}\")" COMPONENT man)
install(SCRIPT cmake/build-man-page.cmake COMPONENT man)
install(FILES ${FERRY_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT man)
install(FILES completions/ferry.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME ferry)
install(FILES info.conf.example README.md doc/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Debian keeps a native package's changelog compressed; a plain install keeps it as it is.
install(FILES doc/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package: the same files under /usr, the binary stripped, the dependencies read from
# the binary by dpkg-shlibdeps and those it cannot see (set below).
set(FERRY_DEB_MAINTAINER "ferry maintainers <ferry-maintainers@example.org>" CACHE STRING
  "Maintainer field of the Debian package")
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE FERRY_DEB_ARCH
  ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(FERRY_DEB_ARCH STREQUAL "")
  set(FERRY_DEB_ARCH "amd64")
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ferry)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "${FERRY_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FERRY_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${FERRY_DEB_ARCH})
set(CPACK_DEBIAN_FILE_NAME "ferry_${PROJECT_VERSION}_${FERRY_DEB_ARCH}.deb")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Named here as well as found by dpkg-shlibdeps: gdk-pixbuf and GLib (GIO), which the linker
# (--as-needed) leaves out of the binary until something calls image::size_of; what the binary
# loads without linking to it, gdk-pixbuf's WebP loader module; and the MIME database GIO tells
# an image's type by. Naming a library twice is harmless (lintian is silent about it).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libgdk-pixbuf-2.0-0, libglib2.0-0, webp-pixbuf-loader, shared-mime-info")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "move your own Clien articles, with their media, onto your Tistory blog")
# CPack writes the summary as the synopsis line; this is the extended description under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "ferry signs in to the Clien community site, lists the member's own
articles, reads each one, downloads the images and video previews it
embeds, uploads them through the Tistory Open API and publishes the
article on the blog with its original time of posting. A whole-account
migration keeps a journal, so that an interrupted run never posts an
article twice.")
# The manual page and the changelog go into the package compressed, as Debian has them.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb-compress.cmake)
include(CPack)
