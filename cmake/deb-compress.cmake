# Run by CPack on the staged files, before it makes the Debian package: compresses the manual
# page and the changelog as Debian keeps them (gzip -9n: no name or time stamp inside, so the same
# sources give the same package).
find_program(GZIP gzip REQUIRED)
file(GLOB_RECURSE staged LIST_DIRECTORIES false
  "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man1/ferry.1"
  "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/ferry/changelog")
if(NOT staged)
  message(FATAL_ERROR "deb-compress: no manual page or changelog under "
    "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(file IN LISTS staged)
  execute_process(COMMAND ${GZIP} -9nf ${file} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "deb-compress: gzip failed on ${file}")
  endif()
endforeach()
