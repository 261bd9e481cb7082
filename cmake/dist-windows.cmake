# `make dist-windows`: vardello-<version>-windows-x64.zip with the two programs, the README and the
# licences of what is linked into them (the C++ and mingw-w64 runtimes, zlib), as Debian's
# packages state them.
set(dist_name vardello-${PROJECT_VERSION}-windows-x64)
set(dist_dir ${CMAKE_BINARY_DIR}/${dist_name})
set(dist_licences
  "gcc-mingw-w64-base/copyright:gcc-runtime.txt"
  "mingw-w64-common/copyright:mingw-w64-runtime.txt"
  "libz-mingw-w64-dev/copyright:zlib.txt"
)
set(copy_licences)
foreach(entry ${dist_licences})
  string(REPLACE ":" ";" parts ${entry})
  list(GET parts 0 from)
  list(GET parts 1 to)
  list(APPEND copy_licences COMMAND ${CMAKE_COMMAND} -E copy /usr/share/doc/${from} ${dist_dir}/licences/${to})
endforeach()
add_custom_target(dist
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${dist_dir} ${CMAKE_BINARY_DIR}/${dist_name}.zip
  COMMAND ${CMAKE_COMMAND} -E make_directory ${dist_dir}/licences
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:vardello> $<TARGET_FILE:vardello-convert> ${dist_dir}/
  COMMAND ${CMAKE_STRIP} --strip-all ${dist_dir}/$<TARGET_FILE_NAME:vardello> ${dist_dir}/$<TARGET_FILE_NAME:vardello-convert>
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/README.md ${dist_dir}/
  ${copy_licences}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${CMAKE_BINARY_DIR}/${dist_name}.zip --format=zip ${dist_name}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  DEPENDS vardello vardello-convert
  COMMENT "Making ${dist_name}.zip"
  VERBATIM)
