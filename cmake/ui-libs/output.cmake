# The output pages: the FTP client over libcurl, and the desktop keyring
# (Secret Service through libsecret) for a password the user asks to keep.
pkg_check_modules(QM_CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(QM_SECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(qm_output PUBLIC PkgConfig::QM_CURL PkgConfig::QM_SECRET)
