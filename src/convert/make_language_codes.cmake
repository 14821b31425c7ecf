# Writes the table of three-letter language codes that files name their streams with, from
# Debian's iso-codes data: every ISO 639-2 entry with a two-letter (ISO 639-1) code, as that
# code and its bibliographic three-letter code where it has one ("fre"), else its own ("eng"),
# the form Matroska asks for (the MP4 family's muxer converts it to the terminology form).
# Run as: cmake -DIN=iso_639-2.json -DOUT=language_codes.inc -P make_language_codes.cmake
file(READ "${IN}" json)
string(JSON count LENGTH "${json}" "639-2")
math(EXPR last "${count} - 1")
set(rows "")
foreach(i RANGE ${last})
  string(JSON entry GET "${json}" "639-2" ${i})
  string(JSON two ERROR_VARIABLE missing GET "${entry}" "alpha_2")
  if(missing)
    continue()
  endif()
  string(JSON three ERROR_VARIABLE nobib GET "${entry}" "bibliographic")
  if(nobib)
    string(JSON three GET "${entry}" "alpha_3")
  endif()
  string(APPEND rows "    {\"${two}\", \"${three}\"},\n")
endforeach()
file(WRITE "${OUT}.tmp"
  "// Generated from ${IN} by make_language_codes.cmake; do not edit.\n${rows}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
