# The desktop integration of an installed Vuko: the program lives in
# ${VUKO_INSTALL_DIR} with Plugins/, Data/ and lib/ beside it (installed by
# their own directories); here the command bin/vuko, the freedesktop entry
# with the audio types and the icon.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/vuko.desktop DESTINATION share/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/vuko.svg DESTINATION share/icons/hicolor/scalable/apps)

# bin/vuko is a symbolic link: the program finds its Plugins and Data
# through /proc/self/exe, which names the real file, and its libraries
# through the RPATH $ORIGIN/lib.
if(IS_ABSOLUTE ${VUKO_INSTALL_DIR})
  set(VUKO_LINK_TARGET ${VUKO_INSTALL_DIR}/Vuko)
else()
  set(VUKO_LINK_TARGET ../${VUKO_INSTALL_DIR}/Vuko)
endif()
install(CODE "
  set(dirBin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(MAKE_DIRECTORY \"\${dirBin}\")
  message(STATUS \"Installing: \${dirBin}/vuko -> ${VUKO_LINK_TARGET}\")
  file(CREATE_LINK \"${VUKO_LINK_TARGET}\" \"\${dirBin}/vuko\" SYMBOLIC)
")
