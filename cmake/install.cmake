# Installing the programs, the module they open for georeferenced pictures, their man pages
# and the chart library, a CMake package (find_package(bsb) gives bsb::bsb), a pkg-config
# file, and a Debian package with CPack.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The calibration page (web/calibrate.html), where one places a picture's control points and
# saves the .points file chartpack reads: one file, Leaflet carried inside it.
set(BSB_CALIBRATE_PAGE ${PROJECT_BINARY_DIR}/web/calibrate.html)
add_custom_command(OUTPUT ${BSB_CALIBRATE_PAGE}
  COMMAND ${CMAKE_COMMAND} -DPAGE=${PROJECT_SOURCE_DIR}/web/calibrate.html -DLEAFLET_DIR=${BSB_LEAFLET_DIR}
          -DOUTPUT=${BSB_CALIBRATE_PAGE} -P ${PROJECT_SOURCE_DIR}/cmake/inline_leaflet.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/web/calibrate.html ${BSB_LEAFLET_DIR}/leaflet.js ${BSB_LEAFLET_DIR}/leaflet.css
          ${PROJECT_SOURCE_DIR}/cmake/inline_leaflet.cmake
  COMMENT "The calibration page, with Leaflet carried in it" VERBATIM)
add_custom_target(calibrate_page ALL DEPENDS ${BSB_CALIBRATE_PAGE})

if(WIN32)
  # The Windows download: a zip with the programs, the README and the manual pages as text,
  # and PROJ's database proj.db, which the programs look for beside them.
  find_program(BSB_GROFF groff REQUIRED)
  set(BSB_MAN_TEXT)
  foreach(page IN LISTS BSB_MAN_PAGES)
    get_filename_component(name ${page} NAME_WE)
    set(text ${PROJECT_BINARY_DIR}/docs/${name}.txt)
    add_custom_command(OUTPUT ${text} COMMAND ${BSB_GROFF} -man -Tutf8 -P-cbou ${page} > ${text}
      DEPENDS ${page} COMMENT "Manual page ${name} as text" VERBATIM)
    list(APPEND BSB_MAN_TEXT ${text})
  endforeach()
  add_custom_target(manual_text ALL DEPENDS ${BSB_MAN_TEXT})
  install(TARGETS chartpack chartdump chartinfo chartfix charttiles RUNTIME DESTINATION .)
  install(FILES README.md LICENSE ${BSB_MAN_TEXT} ${BSB_CALIBRATE_PAGE} ${BSB_PROJ_DB} DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME bsb-chart-tools)
  set(CPACK_SYSTEM_NAME windows-x86_64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  include(CPack)
  return()
endif()

install(TARGETS chartpack chartdump chartinfo chartfix charttiles RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The module that places georeferenced pictures (PROJ and libgeotiff), opened when a picture
# needs it: the programs in bin/ and the Python module in lib/python3*/dist-packages find it
# in lib/bsb-chart-tools/ above them.
install(TARGETS bsb_geo_module LIBRARY DESTINATION ${BSB_MODULE_DIR})
install(TARGETS bsb EXPORT bsbTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES src/bsb/bsb.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${BSB_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/bsb-chart-tools)
install(FILES ${BSB_CALIBRATE_PAGE} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bsb-chart-tools)

# The Python module where Debian's Python finds it: /usr/lib/python3/dist-packages for the
# package, lib/python3.X/dist-packages under any other prefix.
if(BSB_PYTHON)
  set(BSB_PYTHON_VERSION ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR})
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(bsb_python_dir \"lib/python3/dist-packages\")
    else()
      set(bsb_python_dir \"lib/python${BSB_PYTHON_VERSION}/dist-packages\")
    endif()
    file(INSTALL \"$<TARGET_FILE:bsbchart>\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${bsb_python_dir}\")")
endif()

set(BSB_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/bsb)
install(EXPORT bsbTargets NAMESPACE bsb:: DESTINATION ${BSB_CMAKE_DIR})
configure_package_config_file(cmake/bsbConfig.cmake.in ${PROJECT_BINARY_DIR}/bsbConfig.cmake
  INSTALL_DESTINATION ${BSB_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/bsbConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/bsbConfig.cmake ${PROJECT_BINARY_DIR}/bsbConfigVersion.cmake
  DESTINATION ${BSB_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so any install prefix works.
file(RELATIVE_PATH BSB_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
configure_file(cmake/bsb.pc.in ${PROJECT_BINARY_DIR}/bsb.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/bsb.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME bsb-chart-tools)
set(CPACK_PACKAGE_VENDOR "Chart Tools")
set(CPACK_PACKAGE_CONTACT "Chart Tools <dev@charttools.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Convert BSB raster nautical charts to and from PPM images")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libspng0, zlib1g, libdeflate0, libsqlite3-0, libjpeg62-turbo, libtiff6, libgeotiff5, libproj25")
# The Python module bsbchart comes with the programs; it needs numpy when it is imported.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}), python3-numpy")
include(CPack)
