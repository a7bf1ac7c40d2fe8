# Packages, made with CPack from a tree already built: `cpack -G DEB` on the default preset (the
# programs, the udev rule, the desktop entry, the docs) and `cpack -G ZIP` on the Windows
# presets (torvex-cli.exe, torvex-sim.exe and what they need to run from an empty folder).
# The names carry TORVEX_VERSION_STRING, the version the programs print.

set(CPACK_PACKAGE_NAME torvex)
set(CPACK_PACKAGE_VENDOR "TORVEX developers")
set(CPACK_PACKAGE_CONTACT "TORVEX developers <torvex@example.org>")
set(CPACK_PACKAGE_VERSION "${TORVEX_VERSION_STRING}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Programmer for 8-bit OTP/MTP microcontrollers through a USB HID programmer")
set(CPACK_PACKAGE_DESCRIPTION
  "TORVEX programs a family of 8-bit one-time-programmable and\n"
  "multi-time-programmable microcontrollers through a USB HID programmer:\n"
  "the window (torvex), the command line (torvex-cli) with production\n"
  "records, and a simulated programmer (torvex-sim).")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(TORVEX_MINGW_ARCH STREQUAL "i686")
    set(_arch x86)
  else()
    set(_arch x64)
  endif()
  set(CPACK_PACKAGE_FILE_NAME "torvex-${TORVEX_VERSION_STRING}-windows-${_arch}")
  install(FILES docs/windows.md DESTINATION . RENAME README.md)
  install(FILES packaging/windows/TORVEX.ini DESTINATION .)
  if(CMAKE_CROSSCOMPILING)
    # Where the toolchain keeps its own DLLs: GCC's runtime beside libgcc, the rest (winpthread)
    # in the target's sysroot.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
      OUTPUT_VARIABLE _libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(_gcc_dir "${_libgcc}" DIRECTORY)
    set(_dll_dirs "${_gcc_dir}")
    foreach(_root IN LISTS CMAKE_FIND_ROOT_PATH)
      list(APPEND _dll_dirs "${_root}/bin" "${_root}/lib")
    endforeach()
    install(CODE "
      set(TORVEX_RUNTIME_EXES \"$<TARGET_FILE:torvex-cli>;$<TARGET_FILE:torvex-sim>\")
      set(TORVEX_RUNTIME_DLL_DIRS \"${_dll_dirs}\")
      set(TORVEX_OBJDUMP \"${CMAKE_OBJDUMP}\")
      set(TORVEX_RUNTIME_DESTINATION \".\")")
    install(SCRIPT cmake/InstallRuntimeDlls.cmake)
  endif()
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libraries the programs link, as dpkg-shlibdeps reads them from the binaries.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Qt loads these plugins by name at run time, where dpkg-shlibdeps cannot see them: the window's
  # SVG icons and the X11/Wayland platforms.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, qt6-qpa-plugins")
  # Loaded only for a postgresql: record store (src/records/pg_store.cpp).
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libpq5")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

  # Debian wants the changelogs compressed, with no time stamp inside the gzip header.
  string(TIMESTAMP TORVEX_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(packaging/debian/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
  set(_changelogs ${PROJECT_BINARY_DIR}/packaging/changelog.gz ${PROJECT_BINARY_DIR}/packaging/CHANGELOG.md.gz)
  add_custom_command(OUTPUT ${_changelogs}
    COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/packaging/changelog > changelog.gz
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/CHANGELOG.md > CHANGELOG.md.gz
    DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
  add_custom_target(torvex-changelogs ALL DEPENDS ${_changelogs})
  install(FILES packaging/debian/copyright ${_changelogs} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

include(CPack)
