# What `cmake --install` (make install) puts where, and the release files
# CPack makes from it (make dist): a Debian package of the native build and
# a zip of the Windows build.
#
# Native layout, under the prefix (DESTDIR honoured as usual):
#   lib/<multiarch>/velmarixRB/velmarix        the tool
#   lib/<multiarch>/velmarixRB/velmarixRB.so   the plug-in, beside the tool,
#                                              where the tool loads it from
#   lib/<multiarch>/velmarixRB/examples/       the demo's sample mail and record
#   bin/velmarix                               a relative link to the tool
#   share/doc/velmarixrb/                      README, CHANGELOG, methods and
#                                              formats references, licence texts
#   share/man/man1/velmarix.1, share/bash-completion/completions/velmarix
#                                              when the build makes them
# The tool finds the plug-in beside the file it was started from, after
# links are resolved, so the link in bin/ is enough.
#
# Windows zip, one folder velmarixRB-<version>-win32/: velmarixRB.dll,
# velmarix.exe, README.md, CHANGELOG.md, doc/, examples/, LICENSE.txt,
# LZO-NOTICE.txt, LZO-COPYING.txt, LZO-AUTHORS.txt and SHA256SUMS over all of them.

set(CMAKE_INSTALL_DOCDIR "share/doc/velmarixrb" CACHE PATH "Documentation folder")
include(GNUInstallDirs)

set(VELMARIX_PACKAGE_MAINTAINER "velmarixRB developers <velmarixrb@localhost>" CACHE STRING
  "Maintainer field of the Debian package")

# The LZO the binaries link, named in the licence notice: on Windows the
# source tree scripts/setup-win32 unpacked (it records its Debian source
# package and version); natively the distribution's liblzo2.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(lzo_origin "unknown")
  if(EXISTS "${VELMARIX_LZO_SOURCE_DIR}/DEBIAN-SOURCE")
    file(STRINGS "${VELMARIX_LZO_SOURCE_DIR}/DEBIAN-SOURCE" lzo_origin LIMIT_COUNT 1)
  endif()
  set(VELMARIX_LZO_LINKING "is compiled from the original source of Debian's source package\n${lzo_origin} (the upstream tarball, without Debian's patches) and linked\nstatically into velmarixRB.dll and velmarix.exe")
else()
  execute_process(COMMAND dpkg-query -W "-f=\${source:Package} \${source:Version}" liblzo2-dev
    OUTPUT_VARIABLE lzo_origin RESULT_VARIABLE lzo_query ERROR_QUIET)
  if(NOT lzo_query EQUAL 0 OR lzo_origin STREQUAL "")
    set(lzo_origin "unknown")
  endif()
  set(VELMARIX_LZO_LINKING "is the system's shared library liblzo2 (Debian source package\n${lzo_origin} at build time), which velmarixRB.so and velmarix load")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/LZO-NOTICE.txt.in ${PROJECT_BINARY_DIR}/LZO-NOTICE.txt @ONLY)

set(velmarix_docs ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
set(velmarix_references ${PROJECT_SOURCE_DIR}/doc/methods.md ${PROJECT_SOURCE_DIR}/doc/formats.md)
set(velmarix_examples ${PROJECT_SOURCE_DIR}/examples/sample-mail.eml
  ${PROJECT_SOURCE_DIR}/examples/sample-lab-record.bin ${PROJECT_SOURCE_DIR}/examples/README.md)

# The man page (built from the tool's help, where the build makes one) and
# the completion script, when the tree has them.
# Both are made by cli/CMakeLists.txt in the build folder (native builds).
set(velmarix_man_pages ${PROJECT_BINARY_DIR}/velmarix.1)
if(NOT CMAKE_CROSSCOMPILING)
  set(velmarix_completion ${PROJECT_BINARY_DIR}/velmarix.bash-completion)
endif()

if(WIN32)
  # The DLL alone, without its import library.
  install(FILES $<TARGET_FILE:velmarixRB> DESTINATION .)
  install(TARGETS velmarix RUNTIME DESTINATION .)
  install(FILES ${velmarix_docs} DESTINATION .)
  install(FILES ${velmarix_references} DESTINATION doc)
  install(FILES ${velmarix_examples} DESTINATION examples)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
  install(FILES ${PROJECT_BINARY_DIR}/LZO-NOTICE.txt DESTINATION .)
  if(EXISTS "${VELMARIX_LZO_SOURCE_DIR}/COPYING")
    install(FILES ${VELMARIX_LZO_SOURCE_DIR}/COPYING DESTINATION . RENAME LZO-COPYING.txt)
  endif()
  if(EXISTS "${VELMARIX_LZO_SOURCE_DIR}/AUTHORS")
    install(FILES ${VELMARIX_LZO_SOURCE_DIR}/AUTHORS DESTINATION . RENAME LZO-AUTHORS.txt)
  endif()
  # Last: the sums of everything above, as sha256sum -c reads them.
  install(CODE [[
    set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    file(GLOB_RECURSE installed RELATIVE "${root}" "${root}/*")
    list(REMOVE_ITEM installed SHA256SUMS)
    list(SORT installed)
    set(sums "")
    foreach(f ${installed})
      file(SHA256 "${root}/${f}" h)
      string(APPEND sums "${h}  ${f}\n")
    endforeach()
    file(WRITE "${root}/SHA256SUMS" "${sums}")
  ]])
else()
  set(private_dir ${CMAKE_INSTALL_LIBDIR}/velmarixRB)
  install(TARGETS velmarix RUNTIME DESTINATION ${private_dir})
  install(TARGETS velmarixRB LIBRARY DESTINATION ${private_dir})
  install(FILES ${velmarix_examples} DESTINATION ${private_dir}/examples)
  file(RELATIVE_PATH tool_from_bin /${CMAKE_INSTALL_BINDIR} /${private_dir}/velmarix)
  install(CODE "
    set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${bin}\")
    message(STATUS \"Installing: \${bin}/velmarix -> ${tool_from_bin}\")
    file(CREATE_LINK \"${tool_from_bin}\" \"\${bin}/velmarix\" SYMBOLIC)
  ")
  install(FILES ${velmarix_docs} ${velmarix_references} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${PROJECT_BINARY_DIR}/LZO-NOTICE.txt DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # Debian's place for the licence of a package.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
  # Looked for at install time, so that no empty man folder is made when
  # the build has no page (file(INSTALL) adds DESTDIR itself).
  install(CODE "
    foreach(page ${velmarix_man_pages})
      if(EXISTS \"\${page}\")
        file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1\" TYPE FILE FILES \"\${page}\")
        break()
      endif()
    endforeach()
  ")
  if(velmarix_completion)
    list(GET velmarix_completion 0 completion)
    install(FILES ${completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
      RENAME velmarix)
  endif()
endif()

# Release files.
set(CPACK_PACKAGE_NAME velmarixRB)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "velmarixRB")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Client side of the Velmarix secure medical messaging scheme: plug-in library and tool")
set(CPACK_PACKAGE_DESCRIPTION
  "velmarixRB enciphers and deciphers messages and attachments with the key files
of the Velmarix scheme, splits received MIME mail, opens laboratory report
records. This package holds the native plug-in velmarixRB.so and the tool
velmarix, which runs every script method of the plug-in from the command line.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME velmarixRB-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_NAME velmarixrb)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELMARIX_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
