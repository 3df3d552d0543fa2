# Run by CPack on the staged tree, before it is packed (CPACK_PRE_BUILD_SCRIPTS):
# what Debian's policy asks of a package beyond what make install puts in
# place. Manual pages are compressed, links among them pointing at the
# compressed names; the copyright file and the changelog, made when the
# tree was configured (cmake/package.cmake), go to share/doc/longdup.
set(usr ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
find_program(gzip gzip REQUIRED)

# gzip -n: no name nor time in the header, so that the same pages give the
# same package.
function(gzip_to from to)
  execute_process(COMMAND ${gzip} -9nc ${from} OUTPUT_FILE ${to} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${from}: ${status}")
  endif()
endfunction()

file(GLOB pages LIST_DIRECTORIES false ${usr}/share/man/man*/*)
foreach(page IN LISTS pages)
  if(page MATCHES "\\.gz$")
    continue()
  endif()
  if(IS_SYMLINK ${page})
    file(READ_SYMLINK ${page} target)
    file(REMOVE ${page})
    file(CREATE_LINK ${target}.gz ${page}.gz SYMBOLIC)
  else()
    gzip_to(${page} ${page}.gz)
    file(REMOVE ${page})
  endif()
endforeach()

set(doc ${usr}/share/doc/longdup)
file(MAKE_DIRECTORY ${doc})
file(COPY ${CPACK_LONGDUP_DEB_DIR}/copyright DESTINATION ${doc}
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
gzip_to(${CPACK_LONGDUP_DEB_DIR}/changelog ${doc}/changelog.Debian.gz)
