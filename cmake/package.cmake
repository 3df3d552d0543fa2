# make package: a Debian package (CPack's DEB generator) of what make install
# installs, under /usr. What Debian asks beyond that, the copyright file, the
# changelog and compressed man pages, is added to the staged tree by
# cmake/debian/stage.cmake, so that make install itself stays plain.

set(LONGDUP_DEB_MAINTAINER "the longdup developers <longdup@example.org>" CACHE STRING
    "The Maintainer field of the Debian package: a name and an address")

# The copyright file in Debian's machine-readable form, its licence text
# taken from LICENSE, so that the two cannot drift apart. Debian calls the
# MIT licence Expat.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
list(FILTER license_lines EXCLUDE REGEX "^(MIT License|Copyright .*)$")
set(license_text "")
set(at_start TRUE)
foreach(line IN LISTS license_lines)
  if(line STREQUAL "")
    if(NOT at_start)
      string(APPEND license_text " .\n")
    endif()
  else()
    string(APPEND license_text " ${line}\n")
    set(at_start FALSE)
  endif()
endforeach()
set(deb_dir ${PROJECT_BINARY_DIR}/debian)
file(WRITE ${deb_dir}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: longdup

Files: *
Copyright: 2026 the longdup developers
License: Expat
${license_text}")

# One changelog entry for the version being packed, dated when the tree is
# configured (or at SOURCE_DATE_EPOCH, for a reproducible package).
string(TIMESTAMP deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(deb_version ${PROJECT_VERSION}-1)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${deb_dir}/changelog @ONLY)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME longdup)
set(CPACK_PACKAGE_VENDOR "the longdup developers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remove long-range repeats from a stream before compressing it")
set(CPACK_PACKAGE_DESCRIPTION
"longdup finds content that repeats far apart in a stream, such as the same
files in two backups or two versions of a disk image, up to 4 GiB back, and
replaces each repeat by a short token; longdup d puts it back byte for byte.
Its output is meant for an ordinary compressor, whose own window is far
shorter.

This package holds the program, the tar -I front ends longdup-zstd and
longdup-xz, their manual pages and bash completion, and the static library
with its header, CMake package and pkg-config file.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${LONGDUP_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Each front end needs its compressor; the program and the library do not.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "zstd, xz-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Read by the staging script, which runs inside CPack.
set(CPACK_LONGDUP_DEB_DIR ${deb_dir})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/stage.cmake)
include(CPack)
