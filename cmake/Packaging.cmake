# Installation layout and the Debian package (cpack -G DEB in the build tree).
#
# The package's dependencies are read off the installed programs by dpkg-shlibdeps (Qt 6, RtMidi,
# SQLite, JACK, the C++ runtime), so they follow what the programs really link.

include(GNUInstallDirs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaloom)
set(CPACK_PACKAGE_VENDOR "Tessaloom")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Patch librarian for the Roland JD-990 synthesizer module")
set(CPACK_PACKAGE_DESCRIPTION
    "Tessaloom keeps the sounds of a Roland JD-990 as SysEx dump files in one library
directory: it sends a dump to the instrument, receives its 64 internal patches, auditions single
patches, builds new banks from patches of many files and finds patches by name. tessaloom-cli runs
the same engines from scripts; tessaloom-virtual-jd990 answers as the instrument does, to check a
MIDI setup.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tessaloom developers" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A JACK server, for a MIDI setup without the ALSA sequencer.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2")

include(CPack)
