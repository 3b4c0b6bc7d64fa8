# A Debian package from the install rules: `cpack -G DEB` in a release build folder (scripts/package).
set(CPACK_PACKAGE_NAME orvanta)
set(CPACK_PACKAGE_VENDOR "Velmark")
set(CPACK_PACKAGE_CONTACT "Orvanta maintainers <orvanta@velmark.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control this computer from a phone")
set(CPACK_PACKAGE_DESCRIPTION
    "Orvanta is a tray application that lets a paired phone on the local network drive the
computer: media playback and volume, the pointer and keyboard, voice typing into the focused
field, and keeping the computer awake, also with its lid closed (the Sentrel daemon).")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from the binaries; the programs it runs are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "dbus, systemd, init-system-helpers (>= 1.52), avahi-daemon, pulseaudio-utils, at-spi2-core, xdg-utils")
# logind grants a user's idle inhibitor only through polkit: without polkitd keep-awake is refused.
# Qt's own dialogs speak the interface language with Qt's translations. A Wayland session takes
# keys and pointer only through the desktop portal's remote desktop, and the windows draw natively
# there through Qt's Wayland plugin; an X11 session needs neither. The portal's remote desktop
# comes from the desktop's own back end, which a desktop with a Wayland session brings itself: it
# is only suggested, since recommending one would pull that whole desktop (the GNOME back end
# recommends gnome-shell, and gdm3 with it) onto a system that runs another. The General page
# names the back end a Wayland session lacks.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "libglib2.0-bin, gnome-keyring | kwalletmanager, bluez, polkitd, qt6-translations-l10n, qt6-wayland, xdg-desktop-portal")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-desktop-portal-gnome, xdg-desktop-portal-kde")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/cmake/debian/postinst"
                                       "${PROJECT_SOURCE_DIR}/cmake/debian/prerm"
                                       "${PROJECT_SOURCE_DIR}/cmake/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
