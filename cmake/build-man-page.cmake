# Run by `cmake --install` (install.cmake sets FERRY_MAN_PAGE, FERRY_MAN_SOURCE and
# FERRY_BINARY_DIR first): builds the manual page through the build's own target ferry-man when
# it is missing or older than its source, so that the install has what it installs.
if(EXISTS "${FERRY_MAN_PAGE}" AND NOT "${FERRY_MAN_SOURCE}" IS_NEWER_THAN "${FERRY_MAN_PAGE}")
  return()
endif()
message(STATUS "Building the manual page: ${FERRY_MAN_PAGE}")
set(config "")
if(CMAKE_INSTALL_CONFIG_NAME)
  set(config --config "${CMAKE_INSTALL_CONFIG_NAME}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${FERRY_BINARY_DIR}" --target ferry-man ${config}
  RESULT_VARIABLE built)
if(NOT built EQUAL 0 OR NOT EXISTS "${FERRY_MAN_PAGE}")
  message(FATAL_ERROR "the manual page ${FERRY_MAN_PAGE} could not be built (${built})")
endif()
