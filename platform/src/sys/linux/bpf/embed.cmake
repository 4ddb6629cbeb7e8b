# Writes the compiled BPF object (INPUT) as a C++ byte array (OUTPUT), so that the library carries
# it and opens it from memory.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp
"// Generated from the compiled BPF task iterators: do not edit.\n"
"#include <cstddef>\n"
"namespace ondac::sys::bpf {\n"
"extern const unsigned char kTaskIterObject[];\n"
"extern const std::size_t kTaskIterObjectSize;\n"
"alignas(8) const unsigned char kTaskIterObject[] = {\n${bytes}};\n"
"const std::size_t kTaskIterObjectSize = ${size};\n"
"}  // namespace ondac::sys::bpf\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
