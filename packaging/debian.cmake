# The Debian package made by CPack (`cpack -G DEB` in a build folder; scripts/package).
# Its dependencies are read from the shared libraries the program really links
# (dpkg-shlibdeps), plus what the app loads only at run time and no linker sees: the Qt Quick
# modules its screens import and the picture format plugins.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumivesta)
set(CPACK_PACKAGE_VENDOR Lumivesta)
set(CPACK_PACKAGE_CONTACT "Lumivesta <support@lumivesta.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Lumivesta Masterclass desktop client")
set(CPACK_PACKAGE_DESCRIPTION
    "The desktop client of the Lumivesta Masterclass video course on stock-market trading:\n\
streamed and encrypted offline lessons, notes and questions, watch positions kept across\n\
two registered computers, validity plans and orders. A course account is needed.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.lumivesta.com/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${LV_BUILD_NUMBER})
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(lv_runtime_packages
  qml6-module-qtqml qml6-module-qtqml-workerscript qml6-module-qtqml-models
  qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtquick-layouts
  qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-shapes
  qml6-module-qt5compat-graphicaleffects
  # SVG icons of the screens and the WebP product pictures
  libqt6svg6 qt6-image-formats-plugins
  # the notices' and dialogs' emoji ("🎉", "⚠️") in colour, not as empty boxes
  fonts-noto-color-emoji
  # The video engine, loaded when the first lesson opens (the client API of Debian 12's)
  "libmpv2 (>= 0.35)")
list(JOIN lv_runtime_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)

include(CPack)
