# The Debian package: `cpack -G DEB` in a build tree makes twinfold_VERSION_ARCH.deb
# with the program, its manual page and the licence, under /usr. Its
# dependencies are computed from the program's shared libraries by
# dpkg-shlibdeps (packages dpkg-dev and file). Only what install() names goes
# in: no test, no benchmark, no faultfs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME twinfold)
set(CPACK_PACKAGE_VENDOR "the TWINFOLD project")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keep pairs of files in step")
set(CPACK_PACKAGE_DESCRIPTION
  "TWINFOLD keeps pairs of files in step, as a control file lists them. On\n"
  "each run it copies the newer file of each pair over the older one through\n"
  "a temporary file, reports the pairs it cannot settle, and rewrites the\n"
  "control file. An interactive console program with a start screen.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the TWINFOLD project <twinfold@invalid>")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# GLib is loaded at the first file moved to the trash (--delete), not
# linked, so dpkg-shlibdeps cannot see it: named here.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libglib2.0-0")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
