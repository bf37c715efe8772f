# Writes a C++ source holding the bytes of the default strings file and
# server list, for native builds (Windows embeds them as resources 8888/8889).
# cmake -DOUT=<file.cpp> -DSTRINGS=<Strings.txt> -DSERVERS=<ServFile.txt> -P embed_defaults.cmake

function(embed_bytes path name result)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  # One initialiser line per 16 bytes keeps the file readable.
  string(REPEAT "'[^']*'," 16 row)
  string(REGEX REPLACE "(${row})" "\\1\n    " bytes "${bytes}")
  set(${result}
      "extern const char ${name}[] = {\n    ${bytes}0};\nextern const int ${name}Size = ${size};\n"
      PARENT_SCOPE)
endfunction()

embed_bytes("${STRINGS}" embeddedStrings strings)
embed_bytes("${SERVERS}" embeddedServers servers)
set(text "// Generated from the default strings file and server list; do not edit.\n${strings}${servers}")
# Rewrite only on change, so an unchanged default rebuilds nothing.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
