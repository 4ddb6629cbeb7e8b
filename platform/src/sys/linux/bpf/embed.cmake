# Writes the compiled BPF object (INPUT) as a C++ byte array k<NAME>Object of k<NAME>ObjectSize
# bytes (OUTPUT), so that the library carries it and opens it from memory.
if(NOT NAME)
  set(NAME TaskIter)
endif()
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp
"// Generated from a compiled BPF object: do not edit.\n"
"#include <cstddef>\n"
"namespace ondac::sys::bpf {\n"
"extern const unsigned char k${NAME}Object[];\n"
"extern const std::size_t k${NAME}ObjectSize;\n"
"alignas(8) const unsigned char k${NAME}Object[] = {\n${bytes}};\n"
"const std::size_t k${NAME}ObjectSize = ${size};\n"
"}  // namespace ondac::sys::bpf\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
