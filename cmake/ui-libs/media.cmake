# The multimedia and PDF previews. FFmpeg's demuxers and decoders are already
# linked for still pictures; playback adds the resampler, and sound goes out
# through SDL2. PDF pages come from Poppler's Qt 6 binding. SDL2 and Poppler
# are optional: a build without one leaves out the sound of the player, or
# the PDF preview, and the rest still builds.
pkg_check_modules(QM_SWRESAMPLE REQUIRED IMPORTED_TARGET libswresample)
target_link_libraries(qm_preview PUBLIC PkgConfig::QM_SWRESAMPLE)
pkg_check_modules(QM_SDL2 IMPORTED_TARGET sdl2)
if(QM_SDL2_FOUND)
  target_link_libraries(qm_preview PUBLIC PkgConfig::QM_SDL2)
  target_compile_definitions(qm_preview PUBLIC QM_HAVE_SDL2)
endif()
pkg_check_modules(QM_POPPLER IMPORTED_TARGET poppler-qt6)
if(QM_POPPLER_FOUND)
  target_link_libraries(qm_preview PUBLIC PkgConfig::QM_POPPLER)
  target_compile_definitions(qm_preview PUBLIC QM_HAVE_POPPLER)
endif()
