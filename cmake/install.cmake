# What `cmake --install` puts under the prefix, and the Debian package that
# cpack makes of it. The program finds its data in PREFIX/share/tessaline
# beside PREFIX/bin (see gfx/media_search.h), so the prefix may be moved.
include(GNUInstallDirs)

set(TESSALINE_DATA_DIR ${CMAKE_INSTALL_DATADIR}/tessaline)
install(TARGETS tessaline RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/effects/ DESTINATION ${TESSALINE_DATA_DIR}/effects FILES_MATCHING PATTERN "*.fx")
install(FILES
  ${PROJECT_SOURCE_DIR}/Media/ColorPicker3.bmp ${PROJECT_SOURCE_DIR}/Media/NoisePicker.bmp
  ${PROJECT_SOURCE_DIR}/Media/NoisePicker2.bmp ${PROJECT_SOURCE_DIR}/Media/myImage.jpg
  ${PROJECT_SOURCE_DIR}/Media/myCurves.xml ${PROJECT_SOURCE_DIR}/Media/README.md
  DESTINATION ${TESSALINE_DATA_DIR}/Media)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tessaline.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tessaline.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps)

# The manual page, made from --help by Debian's help2man where it is there.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(manual ${PROJECT_BINARY_DIR}/tessaline.1)
  add_custom_command(OUTPUT ${manual}
    COMMAND ${HELP2MAN} --no-info --version-string=${PROJECT_VERSION}
            "--name=turn photographs into diffusion-curve images" --section=1 --output=${manual}
            $<TARGET_FILE:tessaline>
    DEPENDS tessaline
    COMMENT "Manual page from tessaline --help")
  add_custom_target(tessaline_manual ALL DEPENDS ${manual})
  install(FILES ${manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man not found: no manual page")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaline)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tessaline")
set(CPACK_PACKAGE_CONTACT "Tessaline developers <tessaline@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn photographs into diffusion-curve images")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Tessaline turns a photograph into a diffusion-curve image: chains of\n cubic Bezier curves with colours on both sides, a blur and a noise,\n redrawn by diffusing the colours on the GPU. A window to draw, trace\n and edit curves over the photo, and a command-line tool that does the\n same work headless.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The shared libraries' packages come from dpkg-shlibdeps; what the program
# opens at run time besides them: Mesa's EGL and software rasteriser (a
# machine without a GPU), the GL loaders libepoxy opens, and the
# interface's font.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libegl1, libgl1, libegl-mesa0, libgl1-mesa-dri, fonts-dejavu-core")
set(CPACK_STRIP_FILES ON)
include(CPack)
