# Run at install time (cpack -G ZIP on the Windows presets): copies beside the programs the DLLs
# they import that the mingw-w64 toolchain provides, found by reading the programs' import
# tables. What is not found there (KERNEL32, bcrypt, ...) comes with Windows.
# In: TORVEX_RUNTIME_EXES, TORVEX_RUNTIME_DLL_DIRS, TORVEX_OBJDUMP, TORVEX_RUNTIME_DESTINATION.
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM "windows+pe")
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL "objdump")
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${TORVEX_OBJDUMP}")
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES ${TORVEX_RUNTIME_EXES}
  DIRECTORIES ${TORVEX_RUNTIME_DLL_DIRS}
  PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
  RESOLVED_DEPENDENCIES_VAR _found
  UNRESOLVED_DEPENDENCIES_VAR _from_windows)
foreach(_dll IN LISTS _found)
  file(INSTALL "${_dll}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${TORVEX_RUNTIME_DESTINATION}")
endforeach()
list(JOIN _from_windows ", " _from_windows_text)
message(STATUS "Runtime DLLs from the toolchain: ${_found}; left to Windows: ${_from_windows_text}")
