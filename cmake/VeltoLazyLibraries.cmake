# Lazily bound libraries: the browser program links no DT_NEEDED entry for WebKitGTK, GTK, libsoup,
# libcurl and the drawing libraries under them, nor for the other libraries no start calls into
# before the UI's first line (OpenSSL's libcrypto, the keyring, X's protocol, images, SQLite, QR
# codes, property lists, LZ4, ACLs, and our own sync core); the first call into any of their
# functions loads that library (platform/libraries/). Loading, relocating and initialising them
# cost a start several times what the rest of it does, and a start that shows no WebKit page
# needs none of them.
#
# The platform libraries keep their dependencies as they are, for their compilation and their
# tests; velto_lazy_link() and velto_lazy_dependency() only make those dependencies name a stub
# library instead when the target being linked has the property VELTO_LAZY_LIBRARIES (set on
# the program alone). Every other executable links the libraries directly.

# The libraries, by the name their pkg-config link flags give them (-l<name>), and the packages
# that name them. Those our code never calls into only drop out of the program's link.
set(VELTO_LAZY_PACKAGES webkit2gtk-4.1 gtk+-3.0 libsoup-3.0 libcurl pangocairo cairo
                        libsecret-1 xcb xcb-composite gdk-pixbuf-2.0 libjpeg libpng sqlite3 liblz4 libqrencode
                        libplist-2.0 libacl x11)
set(VELTO_LAZY_NAMES webkit2gtk-4.1 gtk-3 gdk-3 soup-3.0 curl pangocairo-1.0 pango-1.0 cairo cairo-gobject atk-1.0
                     harfbuzz
                     secret-1 xcb xcb-composite gdk_pixbuf-2.0 jpeg png16 sqlite3 lz4 qrencode plist-2.0 acl X11)
# The stub library the program links in their place (platform/libraries/CMakeLists.txt).
set(VELTO_LAZY_STUBS velto_lazy_desktop_libraries)
set(VELTO_LAZY_GENERATOR ${CMAKE_SOURCE_DIR}/platform/libraries/generate_stubs.cmake)

# The stubs are x86-64 assembly; elsewhere the program links the libraries directly.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(VELTO_LAZY_BINDING ON)
else()
  set(VELTO_LAZY_BINDING OFF)
endif()

if(VELTO_LAZY_BINDING)
  enable_language(ASM)
  pkg_check_modules(VELTO_LAZY REQUIRED ${VELTO_LAZY_PACKAGES})
  # The files pkg-config names for them, as the packages' imported targets list them.
  set(VELTO_LAZY_FILES)
  foreach(file IN LISTS VELTO_LAZY_LINK_LIBRARIES)
    get_filename_component(file_name ${file} NAME)
    foreach(name IN LISTS VELTO_LAZY_NAMES)
      if(file_name STREQUAL "lib${name}.so")
        list(APPEND VELTO_LAZY_FILES ${file})
      endif()
    endforeach()
  endforeach()
  # libcrypto comes from CMake's own OpenSSL package, not from pkg-config.
  find_package(OpenSSL REQUIRED)
  list(APPEND VELTO_LAZY_FILES ${OPENSSL_CRYPTO_LIBRARY})
  list(REMOVE_DUPLICATES VELTO_LAZY_FILES)
endif()

# velto_lazy_stubs(NAME LIBRARIES <library file or shared-library target>...): the static library
# NAME of one generated stub per library, binding its functions on first call. Whatever links NAME
# must not link the libraries themselves.
function(velto_lazy_stubs name)
  cmake_parse_arguments(ARG "" "" "LIBRARIES" ${ARGN})
  set(stubs)
  foreach(library IN LISTS ARG_LIBRARIES)
    if(TARGET ${library})
      set(file $<TARGET_FILE:${library}>)
      set(stem ${library})
    else()
      set(file ${library})
      get_filename_component(stem ${library} NAME)
      string(MAKE_C_IDENTIFIER ${stem} stem)
    endif()
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}/${stem}.s)
    add_custom_command(OUTPUT ${stub}
      COMMAND ${CMAKE_COMMAND} -DLIBRARY=${file} -DOUTPUT=${stub} -DNM=${CMAKE_NM} -DOBJDUMP=${CMAKE_OBJDUMP}
              -P ${VELTO_LAZY_GENERATOR}
      DEPENDS ${library} ${VELTO_LAZY_GENERATOR}
      COMMENT "Generating the lazy stubs of ${stem}"
      VERBATIM)
    list(APPEND stubs ${stub})
  endforeach()
  add_library(${name} STATIC ${stubs})
  target_link_libraries(${name} PUBLIC velto_libraries)
endfunction()

# velto_lazy_dependency(OUT ITEM [STUBS]): in OUT, what to link in place of the dependency ITEM (a
# target, such as OpenSSL::Crypto or our own shared velto_core): the stub library STUBS (by
# default the desktop libraries' one) for a target with the property VELTO_LAZY_LIBRARIES, ITEM
# for any other.
function(velto_lazy_dependency out item)
  set(stubs ${VELTO_LAZY_STUBS})
  if(ARGC GREATER 2)
    set(stubs ${ARGV2})
  endif()
  if(VELTO_LAZY_BINDING)
    set(${out} "$<IF:$<BOOL:$<TARGET_PROPERTY:VELTO_LAZY_LIBRARIES>>,${stubs},${item}>" PARENT_SCOPE)
  else()
    set(${out} ${item} PARENT_SCOPE)
  endif()
endfunction()

# velto_lazy_link(<pkg-config imported target>...): a target linked with the property
# VELTO_LAZY_LIBRARIES links the stub library in place of each lazily bound library the imported
# target names; any other target links the library as before. Called in the folder that made the
# imported target, right after pkg_check_modules.
function(velto_lazy_link)
  if(NOT VELTO_LAZY_BINDING)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
    set(rewritten)
    foreach(item IN LISTS links)
      if(item IN_LIST VELTO_LAZY_FILES)
        list(APPEND rewritten "$<IF:$<BOOL:$<TARGET_PROPERTY:VELTO_LAZY_LIBRARIES>>,${VELTO_LAZY_STUBS},${item}>")
      else()
        list(APPEND rewritten "${item}")
      endif()
    endforeach()
    set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${rewritten}")
  endforeach()
endfunction()
