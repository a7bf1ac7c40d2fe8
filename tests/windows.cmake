# The command-line tests of a Windows build: the Python scripts run here and start the .exe
# files through CMAKE_CROSSCOMPILING_EMULATOR (wine64, or wine for the 32-bit build), which they
# take from TORVEX_EMULATOR.
add_subdirectory(standin)
# Wine keeps its prefix in the build tree, so nothing depends on (or lands in) the home
# directory; no Mono or Gecko: nothing here needs them and they would be fetched. The 32-bit
# build gets a 32-bit prefix of its own.
set(TORVEX_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(_emulator "TORVEX_EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" "WINEDEBUG=-all"
  "WINEPREFIX=${TORVEX_WINEPREFIX}" "WINEDLLOVERRIDES=mscoree,mshtml=")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  list(APPEND _emulator "WINEARCH=win32")
endif()
set(_cli $<TARGET_FILE:torvex-cli>)
set(_sim $<TARGET_FILE:torvex-sim>)
add_test(NAME cli_program COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/cli_program_test.py ${_cli} ${_sim} ${PROJECT_SOURCE_DIR}/samples)
add_test(NAME cli_library COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/cli_library_test.py
  ${_cli} $<TARGET_FILE:standin> $<TARGET_FILE:standin-incomplete> $<TARGET_FILE:standin-cdecl>
  ${PROJECT_SOURCE_DIR}/samples)
set(_tests cli_program cli_library)
# The 32-bit build is what 32-bit maker libraries need: its library and program tests are what it
# adds; the rest is the same code as the 64-bit build's.
if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_test(NAME cli_decode COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/cli_decode_test.py ${_cli} ${PROJECT_SOURCE_DIR}/samples)
  add_test(NAME cli_job COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/cli_job_test.py ${_cli} ${PROJECT_SOURCE_DIR}/samples)
  add_test(NAME cli_devices COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/cli_devices_test.py ${_cli} ${_sim} ${PROJECT_SOURCE_DIR}/samples)
  list(APPEND _tests cli_decode cli_job cli_devices)
endif()
set_tests_properties(${_tests} PROPERTIES ENVIRONMENT "${_emulator}" TIMEOUT 900)
