# cmake -DIN=<file.form> -DOUT=<file.cpp> -P EmbedForm.cmake
# Writes a source that registers the form file's text as a named resource,
# named after the class of its root object in capitals.
file(READ "${IN}" text)
string(REGEX MATCH "^[ \t\r\n]*object[ \t]+[A-Za-z_0-9]+[ \t]*:[ \t]*([A-Za-z_0-9]+)" found "${text}")
if(NOT found)
  message(FATAL_ERROR "${IN}: the file does not start with 'object Name: TClass'")
endif()
string(TOUPPER "${CMAKE_MATCH_1}" name)
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUT}.tmp" "// Generated from ${IN}.\n#include \"platform/vcl/Resources.h\"\n\nnamespace {\nconst char kText[] = {${bytes}'\\0'};\n[[maybe_unused]] const bool kRegistered = (vcl::RegisterResource(\"${name}\", std::string_view(kText, ${size})), true);\n}  // namespace\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
