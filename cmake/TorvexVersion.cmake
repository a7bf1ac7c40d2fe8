# TORVEX_VERSION_STRING: project(VERSION), with "+g<short commit>" when the sources are a git
# checkout, so a record or a package can be traced to the build that made it. A source tarball
# without git gets the plain version.
set(TORVEX_VERSION_STRING "${PROJECT_VERSION}")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE _torvex_commit OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _torvex_git_result ERROR_QUIET)
  if(_torvex_git_result EQUAL 0 AND _torvex_commit MATCHES "^[0-9a-f]+$")
    set(TORVEX_VERSION_STRING "${PROJECT_VERSION}+g${_torvex_commit}")
  endif()
  # A new commit changes the version: configure again when HEAD moves. In a worktree .git is a
  # file naming the real git directory, which git itself resolves.
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE _torvex_git_dir OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _torvex_git_result ERROR_QUIET)
  if(_torvex_git_result EQUAL 0 AND EXISTS "${_torvex_git_dir}/HEAD")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_torvex_git_dir}/HEAD")
    if(EXISTS "${_torvex_git_dir}/logs/HEAD")
      set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_torvex_git_dir}/logs/HEAD")
    endif()
  endif()
endif()
# configure_file rewrites the file only when the text changes.
configure_file(${PROJECT_SOURCE_DIR}/cmake/version.cpp.in ${PROJECT_BINARY_DIR}/generated/version.cpp @ONLY)
add_library(torvex_version STATIC ${PROJECT_BINARY_DIR}/generated/version.cpp)
target_include_directories(torvex_version PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(torvex_version PRIVATE torvex_warnings)
