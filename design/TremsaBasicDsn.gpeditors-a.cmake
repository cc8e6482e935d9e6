# The GDI+ property editors, part A: the owner-drawn bases, the enumeration
# and colour editors, the colour list, dash and compound, and picture editors.
# Included by design/CMakeLists.txt (fv_package_parts) in the folder's scope.

find_package(Qt6 REQUIRED COMPONENTS Widgets Test)

# The editors' bitmaps, drawn at build time from their letter tables.
add_executable(gp_editor_bitmaps ${CMAKE_CURRENT_SOURCE_DIR}/tools/GPEditorBitmaps.cpp)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/TRGPEditorBitmaps.cpp
  COMMAND gp_editor_bitmaps ${CMAKE_CURRENT_BINARY_DIR}/TRGPEditorBitmaps.cpp TRGPEditorBitmaps
  DEPENDS gp_editor_bitmaps COMMENT "Drawing the GDI+ editors' bitmaps" VERBATIM)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/TRGPEditorBitmaps.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

set(gpeditors_a_units TRAlphaColorEditFormUnit TRColorsEditFormUnit TRCustomDashStyleFormUnit TRGDImagePropertyEditor
                      TRGPButtonGlyphs)
set(gpeditors_a_sources ${CMAKE_CURRENT_BINARY_DIR}/TRGPEditorBitmaps.cpp)
foreach(unit IN LISTS gpeditors_a_units)
  list(APPEND gpeditors_a_sources ${CMAKE_CURRENT_SOURCE_DIR}/${unit}.cpp)
  # The unit's form file, embedded as a named resource (as fv_embed_forms does).
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${unit}.form)
    set(form_out ${CMAKE_CURRENT_BINARY_DIR}/${unit}_form.cpp)
    add_custom_command(OUTPUT ${form_out}
      COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_SOURCE_DIR}/${unit}.form -DOUT=${form_out} -P ${FV_EMBED_FORM_SCRIPT}
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${unit}.form ${FV_EMBED_FORM_SCRIPT}
      COMMENT "Embedding ${unit}.form" VERBATIM)
    set_source_files_properties(${form_out} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    list(APPEND gpeditors_a_sources ${form_out})
  endif()
endforeach()

list(APPEND TremsaBasicDsn_SOURCES ${gpeditors_a_sources})
# The picture dialogs ask Qt which kinds its image readers know.
list(APPEND TremsaBasicDsn_LIBS controls signal_ui gdiplus designerui vclqt Qt6::Gui)

# The tests drive the editors' dialogs through the package's classes (the
# designer's loader opens the same library) and Qt's test keys and clicks.
# Cairo draws the dash lines' outside oracle.
function(tr_gpeditors_a_attach)
  if(TARGET design_tests)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(TR_GPEDITORS_A_CAIRO REQUIRED IMPORTED_TARGET cairo)
    target_link_libraries(design_tests PRIVATE TremsaBasicDsn controls signal_ui gdiplus Qt6::Widgets Qt6::Test
                          PkgConfig::TR_GPEDITORS_A_CAIRO)
  endif()
endfunction()
cmake_language(DEFER CALL tr_gpeditors_a_attach)
