# The installed core: the three static libraries behind TYX::tyxcore, their headers under
# include/tyx (so that "codec/...", "image/..." and "platform/..." include as in the tree), a
# CMake package (find_package(TYX)) and a pkg-config file (tyxcore.pc).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The headers use C++20 (defaulted comparisons): whoever links the core compiles as C++20.
target_compile_features(tyxcore INTERFACE cxx_std_20)

install(TARGETS tyx_platform tyx_image tyx_codec tyxcore
        EXPORT TYXTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
foreach(folder codec image platform)
  file(GLOB headers ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tyx/${folder}
          COMPONENT Development)
endforeach()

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
configure_file(${CMAKE_CURRENT_LIST_DIR}/tyxcore.pc.in ${PROJECT_BINARY_DIR}/tyxcore.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tyxcore.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT Development)
