# What a release holds and how CPack wraps it: a tarball and a .deb on Linux, a zip on
# Windows. The file names carry the project version, which is kept in one place.
include(GNUInstallDirs)

if(WIN32)
  # One folder: the program beside its README, as Windows users unpack and run it.
  install(TARGETS romaudit RUNTIME DESTINATION .)
  # Windows readers open the README in Notepad and the like: CRLF line ends.
  file(READ ${CMAKE_SOURCE_DIR}/README.md readme)
  string(REPLACE "\r\n" "\n" readme "${readme}")
  string(REPLACE "\n" "\r\n" readme "${readme}")
  file(WRITE ${CMAKE_BINARY_DIR}/README.txt "${readme}")
  file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence)
  string(REPLACE "\n" "\r\n" licence "${licence}")
  file(WRITE ${CMAKE_BINARY_DIR}/LICENSE.txt "${licence}")
  # Written at configure time: an edited README or licence configures again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/README.md
                                                               ${CMAKE_SOURCE_DIR}/LICENSE)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_BINARY_DIR}/LICENSE.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  install(TARGETS romaudit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/romaudit)
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_SYSTEM_NAME linux-x86_64)
endif()

set(CPACK_PACKAGE_NAME romaudit)
set(CPACK_PACKAGE_VENDOR "romaudit developers")
set(CPACK_PACKAGE_CONTACT "romaudit developers <romaudit@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Verifies game ROM collections against DAT catalogues")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "romaudit reads an XML DAT catalogue, digests the files of a collection, reports which "
       "games are complete, which files carry a wrong name and which match nothing, and can "
       "gather correctly named copies into an output folder.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_FILE_NAME romaudit-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_ARCHIVE_THREADS 1)

set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The C and C++ runtimes and OpenSSL's libcrypto, read off the binary by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The .deb installs into /usr; the tarball unpacks into a folder of its own.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/cpack-config.cmake)

include(CPack)
