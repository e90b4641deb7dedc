# The installed core: the three static libraries behind TYX::tyxcore, their headers under
# include/tyx (so that "codec/...", "image/..." and "platform/..." include as in the tree), a
# CMake package (find_package(TYX)) and a pkg-config file (tyxcore.pc). Beside it the C
# interface: libtyx.so.1 and libtyx.a behind TYX::tyx and TYX::tyx_static, include/tyx/tyx.h and
# tyx.pc.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The core's headers that a user of codec/CodeFormat.h needs: its includes, and theirs, found
# from the sources themselves, so that the list follows the code.
function(tyx_header_closure root out)
  set(pending ${root})
  set(found "")
  while(pending)
    list(POP_FRONT pending header)
    if(header IN_LIST found)
      continue()
    endif()
    list(APPEND found ${header})
    file(STRINGS ${PROJECT_SOURCE_DIR}/${header} includes REGEX "^#include \"[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
      if(EXISTS ${PROJECT_SOURCE_DIR}/${included})
        list(APPEND pending ${included})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The headers use C++20 (defaulted comparisons): whoever links the core compiles as C++20.
target_compile_features(tyxcore INTERFACE cxx_std_20)

install(TARGETS tyx_platform tyx_image tyx_codec tyxcore
        EXPORT TYXTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
tyx_header_closure(codec/CodeFormat.h TYX_INSTALLED_HEADERS)
foreach(header IN LISTS TYX_INSTALLED_HEADERS)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tyx/${folder}
          COMPONENT Development)
endforeach()

install(TARGETS tyx_shared tyx_static
        EXPORT TYXTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
                NAMELINK_COMPONENT Development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/include/tyx/tyx.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tyx
        COMPONENT Development)

set(TYX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TYX)
install(EXPORT TYXTargets NAMESPACE TYX:: DESTINATION ${TYX_CMAKE_DIR} COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TYXConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/TYXConfig.cmake
                              INSTALL_DESTINATION ${TYX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TYXConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TYXConfig.cmake ${PROJECT_BINARY_DIR}/TYXConfigVersion.cmake
        DESTINATION ${TYX_CMAKE_DIR} COMPONENT Development)

# The pkg-config file finds the prefix from its own place, so that an install under another
# prefix (cmake --install --prefix) is found as well.
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(TYX_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(TYX_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(TYX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH up /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
  string(REGEX REPLACE "/$" "" up "${up}")
  set(TYX_PC_PREFIX "\${pcfiledir}/${up}")
endif()
foreach(pc tyxcore tyx)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT Development)
endforeach()
