# faultfs passes a directory through FUSE with the faults of a share; built
# where libfuse3 is, as tests/faultfs in the build tree. The tests that mount
# it skip where it is missing; the benchmark leaves out the rows that need it.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(FUSE3 IMPORTED_TARGET fuse3)
endif()
if(FUSE3_FOUND)
  add_executable(faultfs ${CMAKE_CURRENT_LIST_DIR}/faultfs.cc)
  target_link_libraries(faultfs PRIVATE PkgConfig::FUSE3)
  set_target_properties(faultfs PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endif()
