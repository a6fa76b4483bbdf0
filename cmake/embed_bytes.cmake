# Writes files' bytes as C++ arrays (run at build time with cmake -P):
#   -DNAMESPACE=ns -DOUTPUT=out.cpp -DARRAYS=name=path|name=path
# Each array `name` comes with `name_size`, both with external linkage.
string(REPLACE "|" ";" arrays "${ARRAYS}")
file(WRITE ${OUTPUT} "// Generated at build time; do not edit.\n#include <cstddef>\nnamespace ${NAMESPACE} {\n")
foreach(entry IN LISTS arrays)
  string(FIND "${entry}" "=" split)
  string(SUBSTRING "${entry}" 0 ${split} variable)
  math(EXPR path_start "${split} + 1")
  string(SUBSTRING "${entry}" ${path_start} -1 path)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR byte_count "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  file(APPEND ${OUTPUT} "extern const unsigned char ${variable}[];\nconst unsigned char ${variable}[] = {\n${bytes}};\n")
  file(APPEND ${OUTPUT} "extern const std::size_t ${variable}_size;\nconst std::size_t ${variable}_size = ${byte_count};\n")
endforeach()
file(APPEND ${OUTPUT} "}  // namespace ${NAMESPACE}\n")
