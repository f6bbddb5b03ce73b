# Writes a C++ header holding one text file as a string constant:
#   cmake -DIN=<file> -DOUT=<header> -DNAME=<constant> -P embed_text.cmake
# The header is rewritten only when its text changes, so its users recompile
# only then.
file(READ "${IN}" text)
string(FIND "${text}" ")EMBED\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw string's end marker")
endif()
get_filename_component(name "${IN}" NAME)
file(WRITE "${OUT}.tmp"
     "// Generated from ${name} by embed_text.cmake. Do not edit.\n"
     "#pragma once\n\n#include <string_view>\n\nnamespace tingchao {\n\n"
     "inline constexpr std::string_view ${NAME} = R\"EMBED(${text})EMBED\";\n\n"
     "}  // namespace tingchao\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
