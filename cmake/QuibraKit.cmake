# libquibra-kit: the door kit and the PC under it as one library that other
# doors are built on, shared (versioned) and static, installed with its
# public headers under include/quibra/, a pkg-config file (quibra-kit.pc)
# and a CMake package (find_package(QuibraKit): Quibra::kit, shared, and
# Quibra::kit_static).
#
# Set by the including file: QUIBRA_KIT_PARTS (the library targets whose
# objects make up the kit), QUIBRA_KIT_HEADERS (the public headers),
# QUIBRA_KIT_VERSION and QUIBRA_KIT_SOVERSION.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The parts compiled once more as position-independent code for the
# library (the door keeps its own objects, so its code is as it was), with
# each part's include directories and dependencies. Not in the compile
# commands: clang-tidy reads each source once.
set(kit_objects "")
foreach(part IN LISTS QUIBRA_KIT_PARTS)
  get_target_property(sources ${part} SOURCES)
  get_target_property(includes ${part} INCLUDE_DIRECTORIES)
  get_target_property(libraries ${part} LINK_LIBRARIES)
  add_library(${part}_pic OBJECT ${sources})
  set_target_properties(${part}_pic PROPERTIES POSITION_INDEPENDENT_CODE ON EXPORT_COMPILE_COMMANDS OFF)
  if(includes)
    target_include_directories(${part}_pic PRIVATE ${includes})
  endif()
  if(libraries)
    target_link_libraries(${part}_pic PRIVATE ${libraries})
  endif()
  list(APPEND kit_objects $<TARGET_OBJECTS:${part}_pic>)
endforeach()

# What a program built on a sanitized kit must link with as well.
set(QUIBRA_KIT_LINK_FLAGS "")
if(QUIBRA_SANITIZE)
  set(QUIBRA_KIT_LINK_FLAGS -fsanitize=address,undefined)
endif()

add_library(quibra-kit SHARED ${kit_objects})
add_library(quibra-kit-static STATIC ${kit_objects})
set_target_properties(quibra-kit PROPERTIES VERSION ${QUIBRA_KIT_VERSION} SOVERSION ${QUIBRA_KIT_SOVERSION}
  EXPORT_NAME kit)
set_target_properties(quibra-kit-static PROPERTIES OUTPUT_NAME quibra-kit EXPORT_NAME kit_static)
# Every symbol the kit uses is in it or in its dependencies (a sanitizer's
# runtime comes with the program that links the kit).
if(NOT QUIBRA_SANITIZE AND NOT QUIBRA_FUZZ)
  target_link_options(quibra-kit PRIVATE LINKER:--no-undefined)
endif()
foreach(kit quibra-kit quibra-kit-static)
  target_link_libraries(${kit} PRIVATE PkgConfig::NCURSESW PkgConfig::TELNET PkgConfig::ARCHIVE)
  target_include_directories(${kit} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${kit} INTERFACE cxx_std_11)
  target_link_options(${kit} INTERFACE ${QUIBRA_KIT_LINK_FLAGS})
endforeach()

install(TARGETS quibra-kit quibra-kit-static EXPORT QuibraKitTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${QUIBRA_KIT_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quibra)

# The CMake package.
set(kit_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/QuibraKit)
install(EXPORT QuibraKitTargets NAMESPACE Quibra:: DESTINATION ${kit_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuibraKitConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuibraKitConfig.cmake INSTALL_DESTINATION ${kit_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuibraKitConfigVersion.cmake
  VERSION ${QUIBRA_KIT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuibraKitConfig.cmake ${PROJECT_BINARY_DIR}/QuibraKitConfigVersion.cmake
  DESTINATION ${kit_cmake_dir})

# The pkg-config file, found where it is installed (whatever the prefix
# given to cmake --install).
# A static link takes ncursesw, libtelnet and libarchive as this build found them
# (Libs.private: their flags are not the door's to compile with).
file(RELATIVE_PATH QUIBRA_KIT_PC_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" QUIBRA_KIT_PC_PREFIX "${QUIBRA_KIT_PC_PREFIX}")
set(QUIBRA_KIT_PC_LIBS "")
foreach(flag IN LISTS QUIBRA_KIT_LINK_FLAGS)
  string(APPEND QUIBRA_KIT_PC_LIBS " ${flag}")
endforeach()
set(QUIBRA_KIT_PC_LIBS_PRIVATE "")
foreach(lib IN LISTS NCURSESW_STATIC_LIBRARIES TELNET_STATIC_LIBRARIES ARCHIVE_STATIC_LIBRARIES)
  string(APPEND QUIBRA_KIT_PC_LIBS_PRIVATE " -l${lib}")
endforeach()
string(STRIP "${QUIBRA_KIT_PC_LIBS_PRIVATE}" QUIBRA_KIT_PC_LIBS_PRIVATE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/quibra-kit.pc.in ${PROJECT_BINARY_DIR}/quibra-kit.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quibra-kit.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
