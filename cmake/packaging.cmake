# SPDX-License-Identifier: MIT
# Debian packages made from the install components with CPack (scripts/package configures the
# build for them: prefix /usr, -DVY_DEBIAN_PACKAGES=ON, the reference on, tests off).
#   runtime      libveridazav1      the shared library (no C++ runtime among its dependencies)
#   development  libveridazav-dev   headers, link name, pkg-config file, CMake package
#   tools        veridazav-tools    vyctl and the Wireshark dissector
#   docs         veridazav-doc      the API reference: man pages and HTML
# Dependencies on other packages come from dpkg-shlibdeps; the packages among themselves depend
# on the exact version.
option(VY_DEBIAN_PACKAGES "Lay the install out for Debian packages (scripts/package)" OFF)

set(VY_PACKAGE_MAINTAINER "The VerIdAzav developers <veridazav@users.noreply.example.org>")
set(VY_DEB_runtime libveridazav1)
set(VY_DEB_development libveridazav-dev)
set(VY_DEB_tools veridazav-tools)
set(VY_DEB_docs veridazav-doc)
set(VY_PACKAGE_COMPONENTS runtime development)
if(VY_BUILD_TOOLS)
  list(APPEND VY_PACKAGE_COMPONENTS tools)
endif()
if(VY_BUILD_DOCS)
  list(APPEND VY_PACKAGE_COMPONENTS docs)
endif()

if(VY_DEBIAN_PACKAGES)
  # Each package carries the licence as its copyright file and the release history as its
  # changelog (a native package: changelog.gz in Debian's form), in /usr/share/doc/<package>.
  set(VY_DEBIAN_DIR ${CMAKE_CURRENT_BINARY_DIR}/debian)
  if(VY_BUILD_EPOCH STREQUAL "")
    string(TIMESTAMP VY_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  else()
    vy_format_epoch(VY_DEB_DATE "${VY_BUILD_EPOCH}" "%a, %d %b %Y %H:%M:%S +0000")
  endif()
  file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE VY_LICENSE_TEXT)
  string(REGEX REPLACE "\n\n" "\n.\n" VY_LICENSE_TEXT "${VY_LICENSE_TEXT}")
  string(REGEX REPLACE "\n([^\n])" "\n \\1" VY_LICENSE_TEXT "${VY_LICENSE_TEXT}")
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" VY_COPYRIGHT_LINE "${VY_LICENSE_TEXT}")
  file(WRITE ${VY_DEBIAN_DIR}/copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: VerIdAzav\n\n"
    "Files: *\nCopyright: ${CMAKE_MATCH_1}\nLicense: Expat\n\n"
    "License: Expat\n ${VY_LICENSE_TEXT}")
  file(WRITE ${VY_DEBIAN_DIR}/changelog
    "veridazav (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
    "  * Release ${PROJECT_VERSION}; CHANGELOG.md in the sources lists its changes.\n\n"
    " -- ${VY_PACKAGE_MAINTAINER}  ${VY_DEB_DATE}\n")
  execute_process(COMMAND gzip -9nf ${VY_DEBIAN_DIR}/changelog RESULT_VARIABLE VY_GZIP_RC)
  if(NOT VY_GZIP_RC EQUAL 0)
    message(FATAL_ERROR "gzip of ${VY_DEBIAN_DIR}/changelog failed")
  endif()
  foreach(comp ${VY_PACKAGE_COMPONENTS})
    install(FILES ${VY_DEBIAN_DIR}/copyright ${VY_DEBIAN_DIR}/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${VY_DEB_${comp}} COMPONENT ${comp})
  endforeach()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veridazav)
set(CPACK_PACKAGE_VENDOR "The VerIdAzav developers")
set(CPACK_PACKAGE_CONTACT "${VY_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${VY_PACKAGE_COMPONENTS})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# vyctl's libveridazav.so.1 is found in the build tree; its dependency on libveridazav1 is the
# component dependency below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_CURRENT_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# The shlibs file of the run-time package: "libveridazav 1 libveridazav1 (>= <version>)".
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(VY_DEB_ABOUT "VerIdAzav gives each process of a device switchable logging in one line format,
thread-safe containers and ring buffers, a framed key/value packet with a
request/reply channel over TCP and local sockets, network configuration and
diagnostics, configuration files, string, encoding and digest helpers, and
access to device files, physical and shared memory and serial ports, behind a
flat C interface.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${VY_DEB_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The library cache is refreshed by dpkg's ldconfig trigger; the scripts stand in for CPack's
# own, which would call ldconfig themselves.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/triggers
  ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/postinst ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/postrm)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "utility library for embedded Linux devices (shared library)\n${VY_DEB_ABOUT}\n.\nThis package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${VY_DEB_development})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
# The pkg-config file names json-c (Requires.private); static links need iniparser's too.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libjson-c-dev, libiniparser-dev")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "utility library for embedded Linux devices (development files)\n${VY_DEB_ABOUT}\n.\nThis package holds the headers, the pkg-config file and the CMake package.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${VY_DEB_tools})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "packet channel of the VerIdAzav library from the shell\n${VY_DEB_ABOUT}\n.\nThis package holds vyctl, which calls services, encodes and decodes packets and\nstands a program in for a service, and a Wireshark dissector of the packets.")

set(CPACK_DEBIAN_DOCS_PACKAGE_NAME ${VY_DEB_docs})
set(CPACK_DEBIAN_DOCS_PACKAGE_SECTION doc)
set(CPACK_DEBIAN_DOCS_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DOCS_PACKAGE_SHLIBDEPS OFF)
set(CPACK_COMPONENT_DOCS_DESCRIPTION
  "API reference of the VerIdAzav library\n${VY_DEB_ABOUT}\n.\nThis package holds the reference as section-3 man pages and HTML.")
include(CPack)
