# The public web root certificates are embedded at build time from Debian's ca-certificates bundle,
# so TLS never depends on the host's store.
set(TAVO_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH "PEM bundle of root certificates to embed")
set(tavo_roots_cpp ${CMAKE_BINARY_DIR}/generated/http/builtin_roots.cpp)
add_custom_command(
  OUTPUT ${tavo_roots_cpp}
  COMMAND ${CMAKE_COMMAND} -DIN=${TAVO_CA_BUNDLE} -DOUT=${tavo_roots_cpp} -P ${CMAKE_CURRENT_LIST_DIR}/embed_roots.cmake
  DEPENDS ${TAVO_CA_BUNDLE} ${CMAKE_CURRENT_LIST_DIR}/embed_roots.cmake
  COMMENT "Embedding the root certificate bundle"
  VERBATIM)
target_sources(tavo_http PRIVATE ${tavo_roots_cpp})
