# The installable Debian package (scripts/package.sh builds it with
# NV_NETWORK_GUARD=OFF): the program and its OEM edition, the program icon
# rendered to PNG for the hicolor theme, a desktop entry, AppStream metainfo,
# the manual page, and the copyright and changelog files Debian asks for.
# The data files are in res/package/.

add_subdirectory(res/iconpng)
if(NOT TARGET nvupdate)
  return()
endif()

set(NV_PACKAGE_VERSION ${NV_VERSION})   # cmake/Version.cmake
set(nv_package_data ${PROJECT_SOURCE_DIR}/res/package)
set(nv_package_out ${CMAKE_BINARY_DIR}/package-files)
set(nv_icon_sizes 32 48 128 256)
file(MAKE_DIRECTORY ${nv_package_out})

set(nv_icon_files)
foreach(size IN LISTS nv_icon_sizes)
  list(APPEND nv_icon_files ${nv_package_out}/icons/${size}x${size}/apps/nvupdate.png)
endforeach()
add_custom_command(OUTPUT ${nv_icon_files}
                   COMMAND nvicon ${nv_package_out}/icons
                   DEPENDS nvicon
                   COMMENT "Program icon as PNG for the hicolor theme")

# Debian wants manual pages and the changelog compressed, without time stamps.
set(nv_gzipped)
foreach(name nvupdate.1 changelog)
  add_custom_command(OUTPUT ${nv_package_out}/${name}.gz
                     COMMAND sh -c "gzip -9n -c '${nv_package_data}/${name}' > '${nv_package_out}/${name}.gz'"
                     DEPENDS ${nv_package_data}/${name}
                     VERBATIM)
  list(APPEND nv_gzipped ${nv_package_out}/${name}.gz)
endforeach()
add_custom_target(nv_package_files DEPENDS ${nv_icon_files} ${nv_gzipped})

install(DIRECTORY ${nv_package_out}/icons/ DESTINATION share/icons/hicolor)
install(FILES ${nv_package_data}/net.norvane.nvupdate.desktop DESTINATION share/applications)
install(FILES ${nv_package_data}/net.norvane.nvupdate.metainfo.xml DESTINATION share/metainfo)
install(FILES ${nv_package_out}/nvupdate.1.gz DESTINATION share/man/man1)
install(CODE [[
  file(CREATE_LINK nvupdate.1.gz "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/man/man1/talvero.exe.1.gz" SYMBOLIC)
]])
install(FILES ${nv_package_data}/copyright DESTINATION share/doc/nvupdate)
install(FILES ${nv_package_out}/changelog.gz DESTINATION share/doc/nvupdate)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nvupdate)
set(CPACK_PACKAGE_VERSION ${NV_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR Norvane)
set(CPACK_PACKAGE_CONTACT "Norvane <nvupdate@norvane.net>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "update utility for Norvane home-automation controllers")
# The summary above is the synopsis; this is the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "NVUPDATE finds the controller systems of a Norvane installation on the
local network, or reaches one over the Internet, logs into its gateway,
checks the installed software version and runs the update procedure: the
changed files of the release, a new operating-system image, firmware for
the small controller boards (bricks), and a reboot. Service technicians
use it from its window or, for scripted updates, from the command line.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://www.norvane.net/nvupdate/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
