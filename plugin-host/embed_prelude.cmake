# Writes the prelude's JavaScript into a C++ source as one string constant.
file(READ ${INPUT} text)
string(FIND "${text}" ")velto_prelude\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "prelude.js contains the raw string delimiter")
endif()
file(WRITE ${OUTPUT}.tmp
  "// Generated from prelude.js; edit that file instead.\n"
  "#include \"plugin-host/host_prelude.h\"\n\n"
  "namespace velto::pluginhost {\n\n"
  "const char* const HostPrelude = R\"velto_prelude(${text})velto_prelude\";\n\n"
  "}  // namespace velto::pluginhost\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
