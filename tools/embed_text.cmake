# Writes a C++ unit that returns a text file's content (its final newline
# dropped) from one function, so that data such as trust anchors is part of
# the executable rather than a file read at run time.
#
#   cmake -DINPUT=file -DOUTPUT=unit.cpp -DFUNCTION=name::space::function [-DHEADER=path/to/header.h]
#         -P tools/embed_text.cmake
#
# The unit is rewritten only when its content changes.
foreach(required INPUT OUTPUT FUNCTION)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "embed_text.cmake needs -D${required}=...")
  endif()
endforeach()
file(READ "${INPUT}" content)
string(REGEX REPLACE "\r?\n$" "" content "${content}")
set(delimiter "embedded")
string(FIND "${content}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw string delimiter )${delimiter}\"")
endif()
string(REGEX MATCH "^(.+)::([A-Za-z_][A-Za-z0-9_]*)$" matched "${FUNCTION}")
if(NOT matched)
  message(FATAL_ERROR "FUNCTION must be a qualified name: ${FUNCTION}")
endif()
set(space "${CMAKE_MATCH_1}")
set(name "${CMAKE_MATCH_2}")
get_filename_component(source_name "${INPUT}" NAME)
set(text "// Generated from ${source_name} by tools/embed_text.cmake; do not edit.\n")
# Without a header that declares it, the unit declares the function itself.
set(declaration "const char* ${name}();\n\n")
if(DEFINED HEADER)
  string(APPEND text "#include \"${HEADER}\"\n")
  set(declaration "")
endif()
string(APPEND text "\nnamespace ${space} {\n\n${declaration}const char* ${name}() {\n"
       "  return R\"${delimiter}(${content})${delimiter}\";\n}\n\n}  // namespace ${space}\n")
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
