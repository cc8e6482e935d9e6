# The component collection editor (TRComponentCollectionEditorFormUnit) of
# TremsaBasicDsn. Included by design/CMakeLists.txt (fv_package_parts).
find_package(Qt6 REQUIRED COMPONENTS Widgets)
list(APPEND TremsaBasicDsn_SOURCES TRComponentCollectionEditorFormUnit.cpp)
list(APPEND TremsaBasicDsn_LIBS controls vclqt)

# Its tests drive the editor's form through the package's classes (the
# designer's loader opens the same library).
function(tr_collection_editor_test_libs)
  if(TARGET design_tests)
    target_link_libraries(design_tests PRIVATE TremsaBasicDsn controls Qt6::Widgets)
  endif()
endfunction()
cmake_language(DEFER CALL tr_collection_editor_test_libs)
