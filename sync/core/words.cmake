# Turns the recovery phrase word list into a C++ source, refusing a list that isn't the one the
# phrase encoding relies on: 2048 words of 3 to 8 lower-case ASCII letters, one a line, in
# ascending byte order, no two sharing their first four letters.
# Usage: cmake -DWORDS=english.txt -DOUT=english_words.cpp -P words.cmake

file(READ "${WORDS}" content)
if(content MATCHES "[^a-z\n]")
  message(FATAL_ERROR "${WORDS}: only lower-case ASCII letters and line feeds are allowed")
endif()
if(NOT content MATCHES "\n$")
  message(FATAL_ERROR "${WORDS}: the last line must end with a line feed")
endif()
string(REGEX REPLACE "\n$" "" content "${content}")
string(REPLACE "\n" ";" words "${content}")
list(LENGTH words count)
if(NOT count EQUAL 2048)
  message(FATAL_ERROR "${WORDS}: ${count} words instead of 2048")
endif()

set(previous "")
set(previous_prefix "")
set(body "")
set(line 0)
foreach(word IN LISTS words)
  math(EXPR line "${line} + 1")
  string(LENGTH "${word}" length)
  if(length LESS 3 OR length GREATER 8)
    message(FATAL_ERROR "${WORDS}:${line}: \"${word}\" isn't 3 to 8 letters long")
  endif()
  if(line GREATER 1 AND NOT previous STRLESS word)
    message(FATAL_ERROR "${WORDS}:${line}: \"${word}\" doesn't come after \"${previous}\"")
  endif()
  string(SUBSTRING "${word}" 0 4 prefix)
  if(prefix STREQUAL previous_prefix)
    message(FATAL_ERROR "${WORDS}:${line}: \"${word}\" shares its first four letters with \"${previous}\"")
  endif()
  set(previous "${word}")
  set(previous_prefix "${prefix}")
  string(APPEND body "    \"${word}\",\n")
endforeach()

file(WRITE "${OUT}.tmp"
"// Generated from the recovery phrase word list; don't edit.
#include \"sync/core/english.h\"

namespace velto_sync_core {

const std::array<std::string_view, 2048> ENGLISH = {
${body}};

}  // namespace velto_sync_core
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
