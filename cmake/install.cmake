# What `cmake --install` puts where, and the Debian package made from it.
# Only the programs and their manuals are installed: the library is linked in
# statically, and the test and bench programs stay in the build tree.

include(GNUInstallDirs)

install(TARGETS lumpex lumpkit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/lumpex.1 ${PROJECT_SOURCE_DIR}/doc/lumpkit.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# A packager signs the package with their own name through this cache entry.
set(LUMPEX_MAINTAINER "Ombrelt <lumpex@ombrelt.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "lumpex")
set(CPACK_PACKAGE_VENDOR "Ombrelt")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list, check, extract and convert the entries of WAD2 and WAD3 archives")
set(CPACK_PACKAGE_CONTACT "${LUMPEX_MAINTAINER}")
# The .deb lands in the build folder, beside the binary it packs.
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LUMPEX_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The C and C++ runtime libraries the binary really links against, found by
# dpkg-shlibdeps (package dpkg-dev) rather than written down by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The long description, below the summary that CPack puts first. CPack
# indents its lines for the control file and turns the empty line into " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "lumpex lists the directory of a WAD2 game data archive, extracts its
entries into files of their own, byte for byte, and converts picture
entries into 8-bit BMP files through the archive's own palette.

Every extraction appends a block to an index file, Index.txt, that maps
the files written back to the archive's entries. Malformed archives end
with an error message and exit status 5; entry names cannot lead outside
the output directory.

lumpkit does the same for WAD2 and WAD3 archives with today's
command-line conventions: it lists a directory as a table or as JSON
Lines, checks an archive without writing anything, and extracts entries
under file names that are the same on every system, never overwriting a
file unless told to. It converts pictures and mip-mapped textures into
indexed PNG or BMP files through the archive's palette or one the user
names: a raw palette, a WAD2 or PAK archive holding one, or a JASC-PAL or
GIMP palette file.")

include(CPack)
