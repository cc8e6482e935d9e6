# Install side of the project, run once after every folder is added:
# the CMake package Fonvel (imported targets Fonvel::<folder>), one pkg-config
# file per deliverable package, and the test labelled "install".
include(CMakePackageConfigHelpers)

get_property(fv_libs GLOBAL PROPERTY FV_LIBRARIES)

# Header-only dependencies of our libraries (INTERFACE targets made without
# fv_library) go into the export too, with their headers.
set(fv_exported ${fv_libs})
foreach(lib IN LISTS fv_libs)
  get_target_property(deps ${lib} FV_DEPS)
  foreach(dep IN LISTS deps)
    if(TARGET ${dep} AND NOT dep IN_LIST fv_exported)
      get_target_property(type ${dep} TYPE)
      if(type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(dir ${dep} SOURCE_DIR)
        set_target_properties(${dep} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
          "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>;$<INSTALL_INTERFACE:${FV_INCLUDE_DIR}>")
        install(TARGETS ${dep} EXPORT FonvelTargets)
        fv_install_headers(${dir})
        list(APPEND fv_exported ${dep})
      endif()
    endif()
  endforeach()
endforeach()

# Tables a folder's headers include (<folder>/<name>.inc) go with the headers;
# those only sources include stay behind.
foreach(lib IN LISTS fv_exported)
  get_target_property(dir ${lib} SOURCE_DIR)
  file(GLOB incs ${dir}/*.inc)
  if(NOT incs)
    continue()
  endif()
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
  file(GLOB hdrs ${dir}/*.h)
  set(included "")
  foreach(h IN LISTS hdrs)
    file(STRINGS ${h} lines REGEX "^#include \"${rel}/[^\"]+\\.inc\"")
    list(APPEND included ${lines})
  endforeach()
  foreach(inc IN LISTS incs)
    get_filename_component(name ${inc} NAME)
    if("#include \"${rel}/${name}\"" IN_LIST included)
      install(FILES ${inc} DESTINATION ${FV_INCLUDE_DIR}/${rel})
    endif()
  endforeach()
endforeach()

# Outside packages our public link interfaces name, found again by the users.
set(FV_FIND_DEPENDENCIES "find_dependency(Threads)\n")
set(qt_components "")
foreach(lib IN LISTS fv_libs)
  get_target_property(iface ${lib} INTERFACE_LINK_LIBRARIES)
  foreach(item IN LISTS iface)
    if(item MATCHES "^Qt6::(.+)$")
      list(APPEND qt_components ${CMAKE_MATCH_1})
    endif()
  endforeach()
endforeach()
if(qt_components)
  list(REMOVE_DUPLICATES qt_components)
  list(JOIN qt_components " " qt_components)
  string(APPEND FV_FIND_DEPENDENCIES "find_dependency(Qt6 COMPONENTS ${qt_components})\n")
endif()

set(FV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Fonvel)
install(EXPORT FonvelTargets NAMESPACE Fonvel:: DESTINATION ${FV_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/FonvelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/FonvelConfig.cmake INSTALL_DESTINATION ${FV_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/FonvelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/FonvelConfig.cmake ${PROJECT_BINARY_DIR}/FonvelConfigVersion.cmake
  DESTINATION ${FV_CMAKE_DIR})

# fv_closure(OUT LIBS...): LIBS and every library of ours they need.
function(fv_closure out)
  set(seen "")
  set(todo ${ARGN})
  while(todo)
    list(POP_FRONT todo lib)
    if(lib IN_LIST seen OR NOT lib IN_LIST fv_libs)
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(deps ${lib} FV_DEPS)
    if(deps)
      list(APPEND todo ${deps})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# The deliverable packages and the outside packages they require, each as
# "<name>|<source folders>|<packages it requires>", in dependency order. A
# package holds the libraries built from its folders (whatever their target
# names); platform layers and rtl come with the first package that needs them.
# The run times (platform/dshow and its video renderer, platform/dmo,
# platform/wmf) and the media dialogs (media/ui) are linked by no library of
# ours, since programs reach them through their units: they are named with
# the DirectShow framework and the media layer.
set(fv_packages
  "CorvanePkg|pins|"
  "TremsaBasicPkg|signal signal/ui fft resize|CorvanePkg"
  "FonvelBasicPkg|audio audio/ui directshow directshow/ui media media/ui platform/dshow platform/dshow/video platform/dmo platform/wmf|TremsaBasicPkg CorvanePkg"
  "FonvelEssentialPkg|audio-io|FonvelBasicPkg TremsaBasicPkg CorvanePkg"
  "TremsaGenericBasicPkg|generic|TremsaBasicPkg CorvanePkg"
  "TremsaGenericTemplatePkg|generic|TremsaBasicPkg CorvanePkg"
  "FonvelGenericBasicPkg|generic/basic|TremsaGenericBasicPkg FonvelBasicPkg TremsaBasicPkg CorvanePkg"
  "FonvelGenericTemplatePkg|generic/template|TremsaGenericTemplatePkg FonvelBasicPkg TremsaBasicPkg CorvanePkg"
  "FMX.TremsaBasicPkg|controls|TremsaBasicPkg CorvanePkg"
  "PexoraBasicPkg|controls|FonvelBasicPkg TremsaBasicPkg CorvanePkg"
  "FMX.PexoraBasicPkg|controls|FonvelBasicPkg FMX.TremsaBasicPkg TremsaBasicPkg CorvanePkg"
  "CorvaneDsn|design|CorvanePkg"
  "TremsaBasicDsn|design|TremsaBasicPkg CorvanePkg CorvaneDsn"
  "FonvelBasicDsn|design|FonvelBasicPkg TremsaBasicPkg CorvanePkg CorvaneDsn"
  "PexoraBasicDsn|design|PexoraBasicPkg TremsaBasicPkg CorvanePkg"
  "FMX.PexoraBasicDsn|design|FMX.PexoraBasicPkg")

# The source folder of each library, relative to the project ("audio-io",
# "signal/ui"), as the package table names them.
foreach(lib IN LISTS fv_libs)
  get_target_property(dir ${lib} SOURCE_DIR)
  file(RELATIVE_PATH dir ${PROJECT_SOURCE_DIR} ${dir})
  set(fv_folder_of_${lib} ${dir})
endforeach()

set(fv_made_packages "")
foreach(entry IN LISTS fv_packages)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 pkg)
  list(GET parts 1 folders)
  list(GET parts 2 requires)
  separate_arguments(folders UNIX_COMMAND "${folders}")
  separate_arguments(requires UNIX_COMMAND "${requires}")
  set(own "")
  foreach(lib IN LISTS fv_libs)
    if(fv_folder_of_${lib} IN_LIST folders)
      list(APPEND own ${lib})
    endif()
  endforeach()
  if(NOT own)
    continue()  # none of its folders is built yet
  endif()
  # Its libraries: what its folders need, less what the required packages bring.
  fv_closure(libs ${own})
  set(reqs "")
  foreach(r IN LISTS requires)
    if(r IN_LIST fv_made_packages)
      list(APPEND reqs ${r})
      list(REMOVE_ITEM libs ${FV_PACKAGE_LIBS_${r}})
    endif()
  endforeach()
  fv_closure(all ${own})
  set(FV_PACKAGE_LIBS_${pkg} ${all})
  list(APPEND fv_made_packages ${pkg})
  # Qt modules in the public link interface come through Qt's own .pc files.
  foreach(lib IN LISTS libs)
    get_target_property(iface ${lib} INTERFACE_LINK_LIBRARIES)
    foreach(item IN LISTS iface)
      if(item MATCHES "^Qt6::(.+)$" AND NOT "Qt6${CMAKE_MATCH_1}" IN_LIST reqs)
        list(APPEND reqs Qt6${CMAKE_MATCH_1})
      endif()
    endforeach()
  endforeach()
  set(FV_PC_NAME ${pkg})
  # The prefix as seen from the file, so that --prefix at install time holds.
  file(RELATIVE_PATH FV_PC_PREFIX /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
  set(built_folders "")
  foreach(lib IN LISTS own)
    list(APPEND built_folders ${fv_folder_of_${lib}})
  endforeach()
  list(JOIN built_folders ", " FV_PC_DESCRIPTION)
  string(PREPEND FV_PC_DESCRIPTION "Fonvel components: ")
  list(JOIN reqs " " FV_PC_REQUIRES)
  list(TRANSFORM libs PREPEND "-lfonvel-")
  list(JOIN libs " " FV_PC_LIBS)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/fonvel.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${pkg}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${pkg}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# Installs into a fresh prefix and builds a small outside program against it,
# once through find_package and once through pkg-config. Not in sanitizer
# builds: the outside program is built without the sanitizer runtime.
if(FV_TESTS AND NOT FV_SANITIZE AND TARGET pins AND TARGET signal)
  # With the media run time built, a second program plays an mp3 through it.
  set(fv_install_media "")
  if(TARGET dshow)
    set(fv_install_media media)
  endif()
  add_test(NAME install
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install-test/run.sh ${PROJECT_BINARY_DIR} ${CMAKE_CXX_COMPILER}
      ${fv_install_media})
  set_tests_properties(install PROPERTIES LABELS install TIMEOUT 300)
endif()
