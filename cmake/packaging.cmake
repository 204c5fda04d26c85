# What a release holds and how CPack wraps it: a .deb from the release build, a tarball
# from the portable one (the program with libcrypto, zlib and the C++ runtime linked in),
# a zip on Windows. The file names carry the project version, which is kept in one place.
#
# Each holds the user's README (README.md up to the line that starts the developers'
# part), the licence, the user documentation in docs/ and, on Linux, the manual page.
include(GNUInstallDirs)

file(READ ${CMAKE_SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "<!-- Developers -->" developers)
if(developers EQUAL -1)
  message(FATAL_ERROR "README.md lacks the line <!-- Developers --> that ends the user's part")
endif()
string(SUBSTRING "${readme}" 0 ${developers} readme)
string(STRIP "${readme}" readme)
set(readme "${readme}\n")
set(user_docs ${CMAKE_SOURCE_DIR}/docs/usage.md ${CMAKE_SOURCE_DIR}/docs/report-json.md
              ${CMAKE_SOURCE_DIR}/docs/report-html.md)
# The page's screenshots that report-html.md shows, copied byte for byte.
set(user_images ${CMAKE_SOURCE_DIR}/docs/report-html-light.png
                ${CMAKE_SOURCE_DIR}/docs/report-html-dark.png)
# Written at configure time: an edited README, document or manual page configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/README.md
                                                             ${CMAKE_SOURCE_DIR}/LICENSE
                                                             ${CMAKE_SOURCE_DIR}/docs/romaudit.1
                                                             ${user_docs} ${user_images})
set(staged ${CMAKE_BINARY_DIR}/package-files)
file(MAKE_DIRECTORY ${staged}/docs)
file(COPY ${user_images} DESTINATION ${staged}/docs)

if(WIN32)
  # One folder: the program beside its README, as Windows users unpack and run it.
  # Windows readers open the texts in Notepad and the like: CRLF line ends.
  function(write_crlf source destination)
    file(READ ${source} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${destination} "${text}")
  endfunction()
  file(WRITE ${staged}/README.md "${readme}")
  write_crlf(${staged}/README.md ${staged}/README.txt)
  write_crlf(${CMAKE_SOURCE_DIR}/LICENSE ${staged}/LICENSE.txt)
  foreach(doc ${user_docs})
    get_filename_component(name ${doc} NAME)
    write_crlf(${doc} ${staged}/docs/${name})
  endforeach()
  install(TARGETS romaudit RUNTIME DESTINATION .)
  install(FILES ${staged}/README.txt ${staged}/LICENSE.txt DESTINATION .)
  install(DIRECTORY ${staged}/docs DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  file(WRITE ${staged}/README.md "${readme}")
  file(COPY ${user_docs} DESTINATION ${staged}/docs)
  install(TARGETS romaudit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(ROMAUDIT_PORTABLE)
    # Unpacked anywhere: the texts at the top, beside bin/ and share/man/.
    install(FILES ${staged}/README.md ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION .)
    install(DIRECTORY ${staged}/docs DESTINATION .)
    install(FILES ${CMAKE_SOURCE_DIR}/docs/romaudit.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    set(CPACK_GENERATOR TGZ)
  else()
    install(FILES ${staged}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/romaudit)
    install(DIRECTORY ${staged}/docs DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/romaudit)
    # Debian keeps manual pages compressed.
    file(ARCHIVE_CREATE OUTPUT ${staged}/romaudit.1.gz PATHS ${CMAKE_SOURCE_DIR}/docs/romaudit.1
         FORMAT raw COMPRESSION GZip COMPRESSION_LEVEL 9)
    install(FILES ${staged}/romaudit.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    set(CPACK_GENERATOR DEB)
  endif()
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
