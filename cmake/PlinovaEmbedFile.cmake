# Script mode (cmake -P): turns font files into a C++ source with byte arrays.
#   -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DINPUTS=<name=path|name=path>
# Each entry becomes `extern const unsigned char <name>[]` and
# `extern const std::size_t <name>Size` in namespace NAMESPACE.

string(REPLACE "|" ";" INPUTS "${INPUTS}")
set(body "// Generated at build time from the files named below; do not edit.\n#include <cstddef>\n\nnamespace ${NAMESPACE}\n{\n")
foreach(entry IN LISTS INPUTS)
    string(FIND "${entry}" "=" eq)
    string(SUBSTRING "${entry}" 0 ${eq} name)
    math(EXPR start "${eq} + 1")
    string(SUBSTRING "${entry}" ${start} -1 path)
    file(READ "${path}" hex HEX)
    string(LENGTH "${hex}" hexLength)
    math(EXPR size "${hexLength} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # Break the array into lines of 32 bytes so compilers and editors cope.
    string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
    string(APPEND body "// ${path}\nextern const unsigned char ${name}[];\nextern const std::size_t ${name}Size;\nconst unsigned char ${name}[] = {\n${bytes}\n};\nconst std::size_t ${name}Size = ${size};\n\n")
endforeach()
string(APPEND body "} // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
