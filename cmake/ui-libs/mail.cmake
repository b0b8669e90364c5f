# The mail preview: messages parsed by GMime 3 (encoded words, the part
# tree, decoded contents, charsets through glibc iconv). Contact files use
# pugixml, which the document previews already link.
pkg_check_modules(QM_GMIME REQUIRED IMPORTED_TARGET gmime-3.0)
target_link_libraries(qm_preview PUBLIC PkgConfig::QM_GMIME)
