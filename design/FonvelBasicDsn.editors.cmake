# FonvelBasicDsn's DirectShow filter, compressor, logger, profile, DMO and
# compression-format editors.
list(APPEND FonvelBasicDsn_SOURCES QBASFProfileEditors.cpp FVLoggerEditors.cpp DSGraphPropertyEditors.cpp
  DSCompressionPropEditors.cpp PXDSFilterEditors.cpp PXDMOEditors.cpp FVCompressionEditor.cpp)
list(APPEND FonvelBasicDsn_LIBS vclqt acm)

# Their tests run the media run time's compressors and DMOs in the design
# test executable, which is made after this file is read.
function(fv_fonvel_editors_test_libs)
  if(TARGET design_tests)
    target_link_libraries(design_tests PRIVATE dshow dmo)
  endif()
endfunction()
cmake_language(DEFER CALL fv_fonvel_editors_test_libs)
