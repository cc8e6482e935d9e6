# The list editors of the GDI+ property objects (row-editing grid and its
# dialog base, point paths, interpolation colours, blends) and the font
# editors: units of TremsaBasicDsn.
list(APPEND TremsaBasicDsn_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/TRDualTapsStringGrid.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TRDualParamsEditBasicFormUnit.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TRFontPropertyEditor.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TRParthEditFormUnit.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TRBlendsPropertyEditor.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TRInterpolationColorsEditor.cpp)
find_package(Fontconfig REQUIRED)
list(APPEND TremsaBasicDsn_LIBS controls signal_ui gdiplus designer vclqt Fontconfig::Fontconfig)

set(TR_GPEDITORS_B_FORMS
  ${CMAKE_CURRENT_SOURCE_DIR}/TRDualParamsEditBasicFormUnit.form
  ${CMAKE_CURRENT_SOURCE_DIR}/TRParthEditFormUnit.form
  ${CMAKE_CURRENT_SOURCE_DIR}/TRBlendsPropertyEditor.form
  ${CMAKE_CURRENT_SOURCE_DIR}/TRInterpolationColorsEditor.form)

# Run once the package and the test executable exist: the forms go into the
# package, and the tests use the package's classes directly (the designer's
# loader opens the same library); Cairo draws the tests' outside oracle.
function(tr_gpeditors_b_attach)
  fv_embed_forms(TremsaBasicDsn ${TR_GPEDITORS_B_FORMS})
  if(TARGET design_tests)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(TR_GPEDITORS_B_CAIRO REQUIRED IMPORTED_TARGET cairo)
    target_link_libraries(design_tests PRIVATE TremsaBasicDsn Qt6::Widgets Qt6::Test PkgConfig::TR_GPEDITORS_B_CAIRO)
  endif()
endfunction()
cmake_language(DEFER CALL tr_gpeditors_b_attach)
