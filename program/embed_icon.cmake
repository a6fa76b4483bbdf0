# Writes the program icon's PNG bytes as a C++ array (run at build time with cmake -P).
file(READ ${ICON} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from ${ICON}; do not edit.\n#include <cstddef>\n#include \"program/program_icon.h\"\n")
file(APPEND ${OUTPUT} "namespace program {\nconst unsigned char icon_png[] = {\n${bytes}};\nconst std::size_t icon_png_size = ${byte_count};\n}  // namespace program\n")
