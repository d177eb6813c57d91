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
# each part's include directories, definitions and dependencies, and hidden
# visibility: only what the installed headers mark QUIBRA_KIT_API is seen
# by a door. Never with a sanitizer (a door built on the kit links as any
# program does, statically too). Not in the compile commands: clang-tidy
# reads each source once.
function(quibra_kit_unsanitized target property)
  get_target_property(options ${target} ${property})
  if(options)
    list(FILTER options EXCLUDE REGEX "^-fsanitize|^-fno-sanitize")
    set_target_properties(${target} PROPERTIES ${property} "${options}")
  endif()
endfunction()
set(kit_objects "")
set(kit_object_targets "")
foreach(part IN LISTS QUIBRA_KIT_PARTS)
  get_target_property(sources ${part} SOURCES)
  get_target_property(includes ${part} INCLUDE_DIRECTORIES)
  get_target_property(definitions ${part} COMPILE_DEFINITIONS)
  get_target_property(libraries ${part} LINK_LIBRARIES)
  add_library(${part}_pic OBJECT ${sources})
  set_target_properties(${part}_pic PROPERTIES POSITION_INDEPENDENT_CODE ON EXPORT_COMPILE_COMMANDS OFF
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  quibra_kit_unsanitized(${part}_pic COMPILE_OPTIONS)
  # An inline variable as an ordinary weak symbol, which the static
  # library's object can make local (a GNU unique one stays global).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${part}_pic PRIVATE -fno-gnu-unique)
  endif()
  if(includes)
    target_include_directories(${part}_pic PRIVATE ${includes})
  endif()
  if(definitions)
    target_compile_definitions(${part}_pic PRIVATE ${definitions})
  endif()
  if(libraries)
    target_link_libraries(${part}_pic PRIVATE ${libraries})
  endif()
  list(APPEND kit_objects $<TARGET_OBJECTS:${part}_pic>)
  list(APPEND kit_object_targets ${part}_pic)
endforeach()

add_library(quibra-kit SHARED ${kit_objects})
set_target_properties(quibra-kit PROPERTIES VERSION ${QUIBRA_KIT_VERSION} SOVERSION ${QUIBRA_KIT_SOVERSION}
  EXPORT_NAME kit)
quibra_kit_unsanitized(quibra-kit LINK_OPTIONS)
# Every symbol the kit uses is in it or in its dependencies; it exports the
# headers' names alone.
target_link_options(quibra-kit PRIVATE LINKER:--no-undefined
  LINKER:--version-script=${CMAKE_CURRENT_LIST_DIR}/quibra-kit.map)
set_target_properties(quibra-kit PROPERTIES LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/quibra-kit.map)
target_link_libraries(quibra-kit PRIVATE PkgConfig::NCURSESW PkgConfig::TELNET PkgConfig::CRYPT PkgConfig::ARCHIVE)

# The static library is one object: the parts linked together (ld -r) and
# every symbol of the kit's own that the shared library does not export
# (its globals, its functions, its C++ namespaces) made local, so that
# none meets a name of the door's. What the compiler emits in every object
# that uses it (an inline function, a template's instance, weak and in a
# group of its own) stays as it is: the linker keeps one copy, and a copy
# made local would lose its group to the door's.
set(kit_object ${PROJECT_BINARY_DIR}/quibra-kit.o)
set(kit_exports ${PROJECT_BINARY_DIR}/quibra-kit.exports)
set(kit_own ${PROJECT_BINARY_DIR}/quibra-kit.own)
add_custom_command(OUTPUT ${kit_object}
  COMMAND ${CMAKE_LINKER} -r -o ${kit_object} ${kit_objects}
  COMMAND sh -c "${CMAKE_NM} -D --defined-only --format=just-symbols $0 | sort >$1" $<TARGET_FILE:quibra-kit> ${kit_exports}
  COMMAND sh -c "${CMAKE_NM} -g --defined-only --format=posix $0 | awk '$2 ~ /^[TDBRG]$/ {print $1}' | sort | comm -23 - $1 >$2"
    ${kit_object} ${kit_exports} ${kit_own}
  COMMAND ${CMAKE_OBJCOPY} --localize-symbols=${kit_own} ${kit_object}
  DEPENDS quibra-kit ${kit_object_targets} ${kit_objects} COMMAND_EXPAND_LISTS VERBATIM
  COMMENT "Linking the static kit's object")
set_source_files_properties(${kit_object} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
add_library(quibra-kit-static STATIC ${kit_object})
set_target_properties(quibra-kit-static PROPERTIES OUTPUT_NAME quibra-kit EXPORT_NAME kit_static LINKER_LANGUAGE CXX)
foreach(kit quibra-kit quibra-kit-static)
  target_include_directories(${kit} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${kit} INTERFACE cxx_std_17)
endforeach()

# Everything of the kit is its install component "kit", the programmer's
# guide with it.
install(TARGETS quibra-kit quibra-kit-static EXPORT QuibraKitTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT kit
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT kit)
install(FILES ${QUIBRA_KIT_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quibra COMPONENT kit)
install(FILES ${PROJECT_SOURCE_DIR}/doc/kit.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quibra-kit COMPONENT kit)

# What a static link of the kit takes besides: ncursesw and libtelnet as
# this build found them, and zlib, which libtelnet uses without its
# pkg-config file saying so. The pkg-config file gives them as
# Libs.private (their flags are not the door's to compile with); the CMake
# package finds their static archives.
set(QUIBRA_KIT_STATIC_DEPS ${NCURSESW_STATIC_LIBRARIES} ${TELNET_STATIC_LIBRARIES} ${CRYPT_STATIC_LIBRARIES} ${ARCHIVE_STATIC_LIBRARIES} z)
list(REMOVE_DUPLICATES QUIBRA_KIT_STATIC_DEPS)

# The CMake package.
set(kit_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/QuibraKit)
install(EXPORT QuibraKitTargets NAMESPACE Quibra:: DESTINATION ${kit_cmake_dir} COMPONENT kit)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuibraKitConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuibraKitConfig.cmake INSTALL_DESTINATION ${kit_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuibraKitConfigVersion.cmake
  VERSION ${QUIBRA_KIT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuibraKitConfig.cmake ${PROJECT_BINARY_DIR}/QuibraKitConfigVersion.cmake
  DESTINATION ${kit_cmake_dir} COMPONENT kit)

# The pkg-config file, found where it is installed (whatever the prefix
# given to cmake --install).
file(RELATIVE_PATH QUIBRA_KIT_PC_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" QUIBRA_KIT_PC_PREFIX "${QUIBRA_KIT_PC_PREFIX}")
list(TRANSFORM QUIBRA_KIT_STATIC_DEPS PREPEND -l OUTPUT_VARIABLE QUIBRA_KIT_PC_LIBS_PRIVATE)
list(JOIN QUIBRA_KIT_PC_LIBS_PRIVATE " " QUIBRA_KIT_PC_LIBS_PRIVATE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/quibra-kit.pc.in ${PROJECT_BINARY_DIR}/quibra-kit.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quibra-kit.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT kit)
