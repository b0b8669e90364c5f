# The document, spreadsheet and HTML previews: ZIP containers through
# libarchive, XML through pugixml, compound files through libgsf, WordPerfect
# and Write through libwpd and libwps (librevenge's text generator), old
# Excel through freexl, encrypted Office packages through OpenSSL.
pkg_check_modules(QM_DOCS REQUIRED IMPORTED_TARGET
  libarchive pugixml libgsf-1 libwpd-0.10 libwps-0.4 librevenge-0.0 librevenge-stream-0.0
  librevenge-generators-0.0 freexl)
target_link_libraries(qm_preview PUBLIC PkgConfig::QM_DOCS OpenSSL::Crypto)
