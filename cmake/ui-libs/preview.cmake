# The preview: camera RAW photos through LibRaw (the thread-safe build, as
# the preview thread and the interface thread each decode), JPEG thumbnails
# through libjpeg, still pictures Qt cannot read through FFmpeg.
pkg_check_modules(QM_LIBRAW REQUIRED IMPORTED_TARGET libraw_r)
pkg_check_modules(QM_LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(QM_FFMPEG_IMAGE REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale)
target_link_libraries(qm_preview PUBLIC PkgConfig::QM_LIBRAW PkgConfig::QM_LIBJPEG PkgConfig::QM_FFMPEG_IMAGE)
